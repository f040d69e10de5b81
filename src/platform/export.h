// Marks the few functions the module exports to its host. Everything else is
// built with hidden visibility; the module's version script lists these names.
#pragma once

#define QVR_EXPORT extern "C" __attribute__((visibility("default")))

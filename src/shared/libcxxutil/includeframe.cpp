// Include frame: construction and chain destruction.
#include "shared/libcxxutil/includeframe.h"

#include "shared/gen_path.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/list_links.h"
#include "shared/libcxxutil/stringlist.h"

IncludeFrame::IncludeFrame(const char *name, FILE *file)
    : fileName(gen_strdup(name)), directory(gen_dirname(name)), stream(file) {}

IncludeFrame::~IncludeFrame() {
  // The chain goes in a loop, not by nested destructors, so that its length
  // never turns into stack depth.
  deleteChainInLoop(next);
  if (stream) fclose(stream);
  stream = nullptr;
  gen_free_hook(fileName);
  gen_free_hook(directory);
  gen_free_hook(readBlock);
  delete pending;
}

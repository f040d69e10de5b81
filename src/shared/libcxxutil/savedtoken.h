// Saved token: the node of the configuration reader's saved-token stack and
// of its free list. The reader fills and reads the fields; a token only knows
// how it starts and how its chain goes.
#pragma once

#include "shared/libcxxutil/rcstring.h"

struct SavedToken {
  RcString text;               // the null string when made
  void *data = nullptr;        // what the reader stores with the token
  SavedToken *next = nullptr;  // the following token

  SavedToken() = default;
  // Deletes the chain of tokens after this one (each destroyed the same way
  // and freed), then drops the text.
  ~SavedToken();
  SavedToken(const SavedToken &) = delete;
  SavedToken &operator=(const SavedToken &) = delete;
};

// Deferred deletion at exit: long-lived objects that must be destroyed in a
// known order when the process ends.
//
// Such an object derives from DeleteAble and is handed to
// registerForDeletion with a key; from then on the registry owns it. The
// first registration installs zap_them as an exit handler, which deletes
// every registered object, lowest key first and objects of equal keys in the
// order of their registration, and then the registry itself. Without any
// registration nothing is installed.
#pragma once

class DeleteAble {
 public:
  virtual ~DeleteAble();
};

extern "C" {

// Hands the object to the registry under the key. A NULL object is kept in
// its place and skipped at exit. An object that is already registered stays
// registered once, under its first key; an object handed over after zap_them
// has run is left alone (the process is ending and nothing would delete it
// in order).
void registerForDeletion(DeleteAble *object, float key);

// The exit handler: deletes the registered objects in key order and then the
// registry. Records "zap_them: called", then "zap_them: returning early"
// when nothing was registered, else "zap_them: returning", under the trace
// category "deleteable".
void zap_them(void);

}  // extern "C"

// Working-directory guard: changes the process's current directory for the
// lifetime of one object and changes back when the object goes.
//
// The guard saves the current directory when it is made; a change made
// through it (or by other code meanwhile) is undone by the destructor, on
// every path out of the scope. Guards nest: each restores the directory that
// was current when it was made. The service-router client starts a plugin
// inside one, so that the plugin starts in its configured directory while
// the module keeps its own.
#pragma once

class WorkingDirGuard {
 public:
  // Saves the current directory and changes nothing.
  WorkingDirGuard();
  // Saves the current directory, then changes to directory as change() does
  // (nothing for a NULL directory).
  WorkingDirGuard(const char *directory, bool create);
  // Goes back to the saved directory.
  ~WorkingDirGuard();
  WorkingDirGuard(const WorkingDirGuard &) = delete;
  WorkingDirGuard &operator=(const WorkingDirGuard &) = delete;

  // Changes to directory (made absolute: "~" is HOME, a relative name is
  // taken from the current directory), making it and its missing parents
  // first when create is set; failed() then says whether the change failed.
  // A NULL directory does nothing. The saved directory stays the one of the
  // guard's making.
  void change(const char *directory, bool create);
  // Whether the last change of directory failed.
  bool failed() const { return _change_failed; }

 private:
  char *_saved_dir = nullptr;
  bool _change_failed = false;
};

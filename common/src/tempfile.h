// A temporary file's whole life, as a lock file's is kept: named beside
// the file it will replace, made only where nothing stands, recorded for
// whatever ends the run from outside, renamed over its target or removed,
// and said where it is left. It stays bound to the folder it was made in.
#pragma once

#include "sys.h"

#include <string>

namespace testset {

// Catches what ends a run from outside (the ending signals, the console's
// control events), so that the temporary file of the moment is removed
// first, or said where it cannot be.
void catch_ending();

class tempfile {
  public:
    // program: the name that starts the line said where a signal cannot
    // remove the file.
    explicit tempfile(const char *program) : program_(program) {}
    ~tempfile();
    tempfile(const tempfile &) = delete;
    tempfile &operator=(const tempfile &) = delete;

    // Makes the temporary file for where.name in where.in, which it keeps
    // from now on: named after it behind a dot, with the process number
    // and, where that name is taken, an attempt .1 to .99, so that it is
    // unique to this run and never another run's. A replaced file's is
    // made with the old file's permission bits, then given them whole; a
    // new file's is made as the new file would be. dir is its
    // folder as the user reaches it ("board/", "" for the current one), and
    // shown the test name as the reports show it. Returns its descriptor,
    // or -1 with errno.
    int create(sys::place &where, const std::string &dir, const std::string &shown);

    // Renames it over its target. Where that fails it is removed, and
    // errno says why the rename failed.
    int commit();

    // Removes it, if it was made; one that cannot be removed is left.
    void remove();

    // Whether name is a temporary file that a run of this program makes
    // for target, as create() names them: ".6.in.4711", ".6.in.4711.3".
    // The one place besides create() that knows the form.
    static bool is_one_for(const std::string &name, const std::string &target);

    // What the report adds about a file this run may leave behind, such as
    // "(board/.6.in.4711 is left)", or null. Allocates nothing.
    const char *left_note() const;

  private:
    void release();

    const char *program_;
    sys::record record_;      // its folder, its name, and what to say where it is left
    std::string target_;      // the name it replaces, in record_.in
    std::string left_;        // what left_note() gives where it is left, made beforehand
    std::string may_be_left_; // and where it may be: a create failed where something
                              // stands, or a removal found nothing where it was made
    enum { none, made, is_left, may_be_left } state_ = none;
};

} // namespace testset

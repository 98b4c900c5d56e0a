// The generation run: METAFONT and the GF-to-PK converter in a directory of
// the run's own inside the tree's work directory, then the PK and TFM files
// filed into the tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/temporary_file.h"
#include "fontsmith/job.h"
#include "platform/platform.h"

// Makes the job's font and files it; returns the exit status (0 or 1). The
// fonts go into the first tree of TEXMF that this user can write. The PK
// form prints the filed PK font's path and "\n" on standard output, the
// TFM form under kpathsea's name the TFM file's. Every failure is reported
// on standard error, once.
int make_and_file_font(font_job& job);

// Runs METAFONT, then in the PK form the converter, in the current
// directory, `run_directory`, made by this run; fills `log_name`. A failure's
// message says which program failed and how ("mf failed with status 1"),
// where the run's directory is when it is `kept`, and what that program
// said about it, in its own words, as whole lines escaped as names are:
// METAFONT's first error line and the line after it, which shows where it
// stopped (or what it said last, when it found no base), the converter's
// standard error. A run that an interrupt or a held signal ended needs no
// message: its problem is already reported.
problem run_font_programs(font_job& job, const own_directory& run_directory, bool kept);

// Runs args[0] (found in the current directory first, then along PATH) with
// `args`, its standard input on the null device, its standard output and
// error on the files named (on the null device when "") and waits: nothing
// it writes reaches fontsmith's caller.
platform::child_outcome spawn_silent(const std::vector<std::string>& args, const std::string& output = "",
                                     const std::string& errors = "");

// Creates each missing directory along `path` (mode 0755: whatever the
// umask, all of it for its owner, and readable and searchable by all who may
// read and search the directory it is made in). A directory that another
// process creates meanwhile counts as found. Returns the failure, with the
// path that failed in `*failed_at`; reports nothing.
platform::error make_dirs(std::string_view path, std::string* failed_at = nullptr);

// What filing does with a file that already has the destination's name.
enum class existing_file { replace, keep };

// Copies the file `name` of `from` (a link there is not followed) to
// `destination` through a new file beside the destination, renamed into
// place when complete, so the destination never holds part of a file; the
// new file is writable by its owner alone and readable by all who may read
// its directory, whatever the umask. With existing_file::keep a file that has the name by then
// stays and the copy is dropped (that is success). A failure leaves the
// destination as it was; its message is in the perror form, naming the
// source for reading and the destination for everything else. `*placed`
// tells whether the copy now has the destination's name.
problem copy_file(const std::string& destination, const own_directory& from, const std::string& name,
                  existing_file existing, bool* placed = nullptr);

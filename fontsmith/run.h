// The generation run: METAFONT and the GF-to-PK converter in a directory of
// the run's own inside the tree's work directory, then the PK and TFM files
// filed into the tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fontsmith/job.h"

// Makes the job's font and files it; returns the exit status (0 or 1). The
// PK form prints the filed PK font's path and "\n" on standard output.
int make_and_file_font(font_job& job);

// Runs METAFONT, then in the PK form the converter, in the current
// directory, and removes what they leave that is not wanted; fills
// `log_name`. Returns 0 when the job's files were made, else -1.
int run_font_programs(font_job& job);

// Runs args[0] (found in the current directory first, then along PATH) with
// `args`, all three of its standard streams on the null device, and waits:
// its exit status, or -1 when it cannot be started.
int spawn_silent(const std::vector<std::string>& args);

// Creates each missing directory along `path` (mode 0755). A directory that
// another process creates meanwhile counts as found. Returns 0 when the whole
// path is a directory afterwards, else -1; reports nothing.
int make_dirs(std::string_view path);

// What filing does with a file that already has the destination's name.
enum class existing_file { replace, keep };

// Copies `source` to `destination` through a new file beside the
// destination, renamed into place when complete, so the destination never
// holds part of a file. With existing_file::keep a file that has the name by
// then stays and the copy is dropped (that is success). A failure is
// reported in the perror form, naming the source for reading and the
// destination for everything else; it returns -1 and leaves the destination
// as it was.
int copy_file(const std::string& destination, const std::string& source, existing_file existing);

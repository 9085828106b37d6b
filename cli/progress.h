// The progress line that pictrim-cli keeps on a terminal while a batch runs.
#pragma once

#include <cstddef>
#include <string>

namespace pictrim {

// "pictrim-cli: 3 of 12 done, 1 failed, 2.5 pictures/s, 0:04 left" after seconds of work; the rate
// and the time left appear once a picture is done, a slow rate as "12.5 s per picture".
std::string ProgressText(size_t done, size_t total, size_t failed, double seconds);

}  // namespace pictrim

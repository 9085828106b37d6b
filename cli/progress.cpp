/*
 * Builds the progress line's text from the counts. Once a picture is done and some time has
 * passed, it adds the rate and an estimate of the time left.
 */
#include "progress.h"

#include <cmath>

#include "errors.h"

namespace pictrim {

std::string ProgressText(size_t done, size_t total, size_t failed, double seconds) {
  std::string text = FormatText("pictrim-cli: %llu of %llu done, %llu failed", static_cast<unsigned long long>(done),
                                static_cast<unsigned long long>(total), static_cast<unsigned long long>(failed));
  // Written as !(seconds > 0) so that zero, negative and NaN times all leave out the rate.
  if (done == 0 || !(seconds > 0)) return text;
  const double rate = static_cast<double>(done) / seconds;
  text += rate >= 1 ? FormatText(", %.1f pictures/s", rate) : FormatText(", %.1f s per picture", 1 / rate);
  // With 3 of 12 done at 2.5 pictures/s, 9 / 2.5 = 3.6 rounds up to 4, giving "0:04 left"; done
  // above total counts as 0 left.
  const double left = std::ceil(static_cast<double>(done < total ? total - done : 0) / rate);
  const long s = static_cast<long>(left);
  text += s >= 3600 ? FormatText(", %ld:%02ld:%02ld left", s / 3600, s / 60 % 60, s % 60)
                    : FormatText(", %ld:%02ld left", s / 60, s % 60);
  return text;
}

}  // namespace pictrim

// The text of the last-chance error report.
#pragma once

#include <cstdint>
#include <string>

namespace pictrim {

// "Exception <class> in module <module> at <site>." CR LF <message> CR LF, the site as eight
// upper-case hexadecimal digits and the message given a full stop unless it is empty or already
// ends with one.
std::string ErrorReportText(const std::string& className, const std::string& moduleName,
                            uint32_t site, const std::string& message);

}  // namespace pictrim

#include "error_report.h"

#include "errors.h"

namespace pictrim {

std::string ErrorReportText(const std::string& className, const std::string& moduleName,
                            uint32_t site, const std::string& message) {
  std::string text = FormatText("Exception %s in module %s at %08X.\r\n", className.c_str(),
                                moduleName.c_str(), static_cast<unsigned>(site));
  text += message;
  if (!message.empty() && message.back() != '.') text += '.';
  text += "\r\n";
  return text;
}

}  // namespace pictrim

// The one definition of the logging library's storage for the whole process. The library
// keeps the default configuration (logger "default", console plus "myeasylog.log") until a
// program bounds the file (capLogFile).
#include "core/foundation/logging.h"

#include <easylogging++.h>

#include <cstdio>

INITIALIZE_EASYLOGGINGPP

namespace {

// Called with the full file closed, before the library starts it again empty.
void keepRolledFile(const char* file, std::size_t /*size*/) {
    const std::string rolled = std::string(file) + ".1";
    (void)std::rename(file, rolled.c_str());  // a file that cannot be moved is started again
}

}  // namespace

void capLogFile(uint64_t maxBytes, const std::string& file) {
    if (!file.empty()) {
        el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Filename, file);
    }
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::MaxLogFileSize,
                                       std::to_string(maxBytes));
    el::Helpers::installPreRollOutCallback(&keepRolledFile);
    // Without it the size is looked at only when the loggers are configured again.
    el::Loggers::addFlag(el::LoggingFlag::StrictLogFileSizeCheck);
}

std::string logFilePath() {
    el::Logger* logger = el::Loggers::getLogger("default");
    return logger == nullptr ? std::string()
                             : logger->typedConfigurations()->filename(el::Level::Info);
}

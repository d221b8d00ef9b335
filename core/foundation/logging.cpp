// The one definition of the logging library's storage for the whole process. The library
// keeps the default configuration: logger "default", console plus "myeasylog.log".
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP

#include "mediaserver/ZOVWebService.h"

ZOVWebService::ZOVWebService() = default;
ZOVWebService::~ZOVWebService() = default;

void ZOVWebService::requestContent(Network::IHttpRequestPtr /*request*/) {}

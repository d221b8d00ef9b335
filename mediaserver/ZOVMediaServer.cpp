// Placeholder until the server core lands: configuration only, start() brings up nothing.
#include "mediaserver/ZOVMediaServer.h"

ZOVMediaServer::ZOVMediaServer() = default;
ZOVMediaServer::~ZOVMediaServer() = default;

void ZOVMediaServer::setServiceThreadCount(unsigned short count) { mServiceThreadCount = count; }
void ZOVMediaServer::setListeningPort(unsigned short port) { mListeningPort = port; }
void ZOVMediaServer::start() {}
void ZOVMediaServer::stop() {}
void ZOVMediaServer::restart() {}

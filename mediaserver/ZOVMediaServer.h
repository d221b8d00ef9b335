#pragma once
// The media server: owns the HTTP server, the services and the discovery responder.
// The host program creates one and calls start(); requests then arrive on the HTTP threads.

#include <cstdint>

class ZOVMediaServer {
public:
    ZOVMediaServer();
    ~ZOVMediaServer();

    ZOVMediaServer(const ZOVMediaServer&) = delete;
    ZOVMediaServer& operator=(const ZOVMediaServer&) = delete;

    // Take effect only before start().
    void setServiceThreadCount(unsigned short count);
    void setListeningPort(unsigned short port);

    void start();
    void stop();
    void restart();

private:
    unsigned short mListeningPort = 8064;
    unsigned short mBroadcastPort = 8065;
    unsigned short mServiceThreadCount = 4;
};

#pragma once
// The "web" service: serves the web page at /web and /web/ and its assets at /web/<name>
// from the copies compiled into the library (mediaserver/web/ZOVWebAssets.h), with validators
// and caching headers, gzip-compressed for clients that accept it; GET and HEAD only. POST
// /web/details answers the size, date and duration of the files the page shows
// (ZOVFileDetails). Every other request under /web is left alone and ends with status 200
// and an empty body. Owned by ZOVMediaServer; any number of threads may ask at once. The
// details open files: the server runs them away from the HTTP threads.

#include <chrono>
#include <string>

#include "core/http/irequest.h"
#include "mediaserver/web/ZOVFileDetails.h"

struct ZOVRoute;

class ZOVWebService {
public:
    ZOVWebService();
    ~ZOVWebService();

    // Every path that /web/details reads passes this check first (default: every path is
    // read as given). Set it before requests arrive.
    void setPathCheck(ZOVFileDetails::PathCheck check);
    // How long one /web/details request may spend opening files (tests shorten it).
    void setDetailsOpenBudget(std::chrono::milliseconds budget);

    // Answers the page, an asset or the details the route's elements name.
    [[nodiscard]] Network::Reply requestContent(const Network::IHttpRequest& request,
                                                const ZOVRoute& route);
    // Whether the route asks for the files' details (work that opens files).
    static bool asksForDetails(const Network::IHttpRequest& request, const ZOVRoute& route);

private:
    Network::Reply answerDetails(const Network::IHttpRequest& request);

    ZOVFileDetails mDetails;
};

#pragma once
// The "web" service: a placeholder that answers every request with status 200 and an empty
// body. Owned by ZOVMediaServer; called with the server's lock held.

#include "core/http/irequest.h"

class ZOVWebService {
public:
    ZOVWebService();
    ~ZOVWebService();

    void requestContent(Network::IHttpRequestPtr request);
};

#pragma once
// A platform layer and a media server that only record what the host program asks of them,
// in one shared event list, so tests can check both what happened and in which order.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "app/ZovMediaServerApp/AppPlatform.h"
#include "app/ZovMediaServerApp/HostedServer.h"
#include "app/ZovMediaServerApp/MenuStatusItem.h"

namespace zovapp::testing {

using Events = std::vector<std::string>;

class FakeStatusItem final : public MenuStatusItem {
public:
    FakeStatusItem(int length, Events& events) : MenuStatusItem(length), mEvents(events) {}

protected:
    void menuChanged() override { mEvents.push_back("menu " + menu().title); }

private:
    Events& mEvents;
};

class FakePlatform final : public AppPlatform {
public:
    std::unique_ptr<StatusItem> newStatusItem(int length) override {
        events.push_back("status item " + std::to_string(length));
        auto item = std::make_unique<FakeStatusItem>(length, events);
        lastItem = item.get();
        return item;
    }
    bool takeDisplayAssertion(const std::string& name, uint32_t& id) override {
        events.push_back("take " + name);
        const bool ok = takeResults.empty() ? true : takeResults.front();
        if (!takeResults.empty()) {
            takeResults.pop_front();
        }
        if (ok) {
            id = nextId++;
        }
        return ok;
    }
    bool releaseDisplayAssertion(uint32_t id) override {
        events.push_back("release " + std::to_string(id));
        return releaseResult;
    }
    void openURL(const std::string& url) override { events.push_back("open " + url); }
    void terminate() override { events.push_back("terminate"); }
    void log(const std::string& line) override { events.push_back("log " + line); }
    void announce(const std::string& line) override { events.push_back("announce " + line); }

    Events events;
    std::deque<bool> takeResults;  // one per take; true once they run out
    bool releaseResult = true;
    uint32_t nextId = 7;
    FakeStatusItem* lastItem = nullptr;  // owned by the delegate
};

class FakeServer final : public HostedServer {
public:
    explicit FakeServer(Events& events) : mEvents(events) { mEvents.push_back("server created"); }
    ~FakeServer() override { mEvents.push_back("server destroyed"); }
    void start() override { mEvents.push_back("server start"); }
    void stop() override { mEvents.push_back("server stop"); }
    ServingReport report() const override { return serving; }

    ServingReport serving;  // what start() reports; a test may change it before the launch

private:
    Events& mEvents;
};

}  // namespace zovapp::testing

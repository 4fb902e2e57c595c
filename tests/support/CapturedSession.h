// A command session without a network: every frame it would send is kept for the test.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "UploaderNat.h"

class CapturedSession {
public:
    // The transport lambda captures this, so frames are appended under m_mt and sent() can copy
    // them while sends go on; copying is deleted so that this pointer keeps naming the object that
    // owns the frames.
    CapturedSession() : nat(std::make_shared<UploaderNat>())
    {
        nat->setTransport(
            [this](const std::string& text) {
                std::lock_guard<std::mutex> l(m_mt);
                m_frames.push_back(text);
            },
            nullptr);
        nat->tasks().setNat(nat);
    }
    // exit() runs in the body while m_mt and m_frames still exist; members are destroyed only
    // afterwards, in reverse order, so m_frames and m_mt go before nat.
    ~CapturedSession() { nat->exit(); }
    CapturedSession(const CapturedSession&) = delete;
    CapturedSession& operator=(const CapturedSession&) = delete;

    void command(const std::string& json) { nat->handle_json(json); }
    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> l(m_mt);
        // Returns a copy taken under the lock rather than a reference to the vector the transport
        // keeps appending to.
        return m_frames;
    }
    std::vector<Json::Value> sentJson();

    std::shared_ptr<UploaderNat> nat;

private:
    std::mutex m_mt;
    std::vector<std::string> m_frames;
};

// Counts one request as in progress on a gauge for exactly as long as it lives.
#pragma once
#include "ConcurrencyGauge.h"

// Must not outlive the gauge.
class ActiveRequest {
public:
    explicit ActiveRequest(ConcurrencyGauge& gauge) : m_gauge(gauge) { m_gauge.enter(); }
    ~ActiveRequest() { m_gauge.leave(); }
    ActiveRequest(const ActiveRequest&) = delete;
    ActiveRequest& operator=(const ActiveRequest&) = delete;

private:
    ConcurrencyGauge& m_gauge;
};

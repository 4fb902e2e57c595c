// Sticky error flag and code for classes that report failure without throwing.
#pragma once
#include <cstdint>

namespace Nivora {
namespace System {

class ErrorBase {
public:
    virtual ~ErrorBase() = default;

    bool Error() const { return m_error; }
    uint16_t ErrorCode() const { return m_errorCode; }
    // Records a failure; the flag is never cleared for the life of the object.
    void SetErrorCode(uint16_t code)
    {
        m_errorCode = code;
        m_error = true;
    }

private:
    bool m_error = false;
    uint16_t m_errorCode = 0;
};

}  // namespace System
}  // namespace Nivora

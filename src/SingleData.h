// A page message on its way from the server thread to the GUI thread.
#pragma once
#include <memory>
#include <string>

#include <QMetaType>

class UploaderNat;

struct SingleData {
    // Weak, so a message still queued when its connection closes finds its session gone
    // instead of touching freed memory.
    std::weak_ptr<UploaderNat> m_nat;
    std::string m_json;
};

Q_DECLARE_METATYPE(SingleData)

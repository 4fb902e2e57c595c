// Incremental digest interface, and the choice of algorithm by its configured name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One digest object serves one run on one thread; toString finishes it and is called once.
class DataCrypto {
public:
    virtual ~DataCrypto() = default;

    // "sha1" and "crc" (any case) pick those; every other name, empty included, picks MD5.
    static std::unique_ptr<DataCrypto> create(const std::string& tp);

    virtual void update(const uint8_t* input, size_t length);
    virtual std::string toString();
    // Starts the same digest over after toString, without setting it up anew; false when this
    // digest cannot, and a new one must be made.
    virtual bool restart() { return false; }

protected:
    static std::string toHex(const uint8_t* bytes, size_t length);
};

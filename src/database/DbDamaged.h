// A folder database that cannot be what a scan of ours wrote: no root row, or a row that
// names a file outside its folder. Retrying does not help; the page hears why.
#pragma once
#include <stdexcept>
#include <string>

class DbDamaged : public std::runtime_error {
public:
    explicit DbDamaged(const std::string& what) : std::runtime_error(what) {}
};

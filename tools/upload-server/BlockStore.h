// The received files: one STORE/<id>.bin per file identifier, blocks written at their offsets.
// Safe to call from several threads at once; a block sent again simply overwrites itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class BlockStore {
public:
    // Creates the folder when it does not exist; throws std::runtime_error when it cannot.
    explicit BlockStore(std::string dir);

    // Identifiers become file names, so only letters, digits, '-' and '_' (1 to 128) pass.
    static bool validId(std::string_view id);
    std::string pathOf(std::string_view id) const;
    const std::string& dir() const { return m_dir; }

    // False (with err) when the id is not valid or the write fails. With a fileLength the file
    // is then cut (or extended) to it, so a file sent again shorter keeps no stale tail.
    bool write(std::string_view id, std::int64_t offset, std::string_view data, std::optional<std::int64_t> fileLength,
               std::string& err) const;

private:
    std::string m_dir;
};

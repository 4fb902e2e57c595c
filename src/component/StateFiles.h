// Finds the state files of one record in the state folder when its path is not known (a
// "del_file" or "del_folder" for state an earlier run left).
#pragma once
#include <string>

class StateFiles {
public:
    // Removes every progress file and folder database in the state folder that belongs to the
    // record id: named with the id's CRC, and holding the id (a progress file's "id", a
    // database's root row). Returns how many went.
    static int removeAll(const std::string& id);
    // True when the file at path is a progress file or database of the record id.
    static bool belongsTo(const std::string& path, const std::string& id);
};

/*
 * Maps each error code to a fixed English sentence for events that have no message of their own.
 * Codes without a case of their own, such as 3, 13, 15 or anything above 16, fall to the default.
 */
#include "component/ErrorText.h"

std::string ErrorText::of(uint16_t code)
{
    switch (code) {
    case 0:
        return "a block was not stored";
    case 1:
        return "the transfer failed while receiving the server's answer";
    case 2:
        return "the local file or folder does not exist or cannot be opened";
    case 4:
        return "the file is larger than the maximum file size";
    case 5:
        return "the file is empty";
    case 6:
        return "a file of the folder cannot be read";
    case 7:
        return "the folder holds more files and sub-folders than FdChildLimit allows";
    case 8:
        return "the folder is larger than FdSizeLimit allows";
    case 9:
        return "a file of the folder is larger than the maximum file size";
    case 10:
        return "the folder holds more files than allowed";
    case 11:
        return "the server failed or its answer is not a readable JSON object";
    case 12:
        return "the server cannot be reached";
    case 14:
        return "the server reported the address as not found";
    case 16:
        return "the folder's database has no pending files left although some were not uploaded";
    default:
        // For example, code 13 gives "error 13".
        return "error " + std::to_string(code);
    }
}

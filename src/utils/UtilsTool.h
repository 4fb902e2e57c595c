// Small arithmetic helpers of the program.
#pragma once

class UtilsTool {
public:
    // Length after PKCS#7 padding to 16 bytes: the next multiple of 16 strictly above blockSize.
    static int sm4AlignBlockSize(int blockSize) { return blockSize + 16 - (blockSize % 16); }
};

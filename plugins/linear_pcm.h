// The linear PCM codec ("Liner PCM"): passes the data chunk of a WAVE file that holds
// integer PCM or IEEE float samples through in quarter-second blocks.
#pragma once
#include <cstdint>

#include "plugins/protocol.h"

namespace vsa {

// One open stream; owned by the host's DecoderHandle until close.
struct PcmInstance {
  intptr_t handle;        // the container's stream handle
  uint32_t blockBytes;    // most bytes one decode delivers
  uint64_t position;      // bytes from the start of the data
  uint64_t dataSize;      // bytes, from the stream's QUERY_SIZE
  StreamFormat format;    // the PM_GETFORMAT answer
  uint32_t bytesPerFrame;
  StreamOps stream;       // copied from the request
  char sizeText[24];      // dataSize in decimal: the info entry (64 bits do not fit a word)
};

PluginProc LinearPcmPlugin();

// One block of the data stream a container handed out: at most room bytes into buffer,
// cut at the data's end (position and dataSize in bytes; position moves on). DECODE_END at
// that end, or when the stream gives nothing more (a data chunk that claims more than the
// file holds), else DECODE_MORE.
int32_t ReadDataBlock(const StreamOps& stream, intptr_t handle, void* buffer, uint32_t room, uint64_t* position,
                      uint64_t dataSize, uint32_t* bytesOut);

// Upper bound of one decode block; a quarter second of an extreme format could be huge.
const uint32_t PCM_BLOCK_MAX_BYTES = 1u << 20;

}  // namespace vsa

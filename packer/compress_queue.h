// Streams compressed on a pool of threads and written in order.
//
// The calling thread reads each stream's input to its end (in add(), one
// stream after the other, each in one pass) and cuts it into parse blocks
// (compress_block.h); the worker threads parse the blocks, of any stream,
// in the order they were read; the calling thread writes the parsed blocks
// out in that same order, each stream whole and ended before the next one
// begins. A block's tokens depend on the input alone, so the output is the
// same byte for byte whatever the number of threads. With one thread no
// thread is started: the calling thread parses each block right after
// reading it.
//
// Memory: at most two blocks per thread are read but not yet written (the
// reading waits for the writing to make room), each holding its input
// (block_bytes_of, plus HISTORY_BYTES) until it is parsed and then its
// tokens until they are written; a thread parsing a block holds its match
// finders and, at the best level, its shortest path (8 bytes per block byte
// and literal mode). What each stream's StreamWriter spools is on top.

#ifndef PACKER_COMPRESS_QUEUE_H
#define PACKER_COMPRESS_QUEUE_H

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "packer/compress.h"

namespace kit {

// One stream of a CompressQueue and what happens around it; every callback
// runs on the calling thread, from add() or finish().
struct QueuedStream {
  // The level, literals, dictionary, block size, spool and size limit;
  // threads and progress are the queue's.
  CompressOptions options;
  // Once the stream's first byte is due (all earlier streams are written):
  // where the stream goes. It may change `max_stream_bytes`, which starts as
  // options.max_stream_bytes. Required.
  std::function<ByteSink&(uint64_t& max_stream_bytes)> begin;
  // After the stream's last byte went out: its size.
  std::function<void(uint64_t stream_bytes)> end;
  // Gets every error of this stream (its reading, parsing, writing, begin
  // and end) before it leaves the queue, and may throw another in its place.
  std::function<void(std::exception_ptr)> failed;
};

class CompressQueue {
 public:
  // `threads`: how many blocks are parsed at once (0 counts as 1).
  // `progress`: the input bytes parsed so far, of all streams, called when
  // that number has grown, while the calling thread waits or parses, and at
  // each stream's end.
  explicit CompressQueue(unsigned threads, std::function<void(uint64_t parsed)> progress = {});
  // Gives up what is not written yet: the workers stop, the blocks are
  // dropped.
  ~CompressQueue();
  CompressQueue(const CompressQueue&) = delete;
  CompressQueue& operator=(const CompressQueue&) = delete;

  // Reads `in` to its end and queues the stream's blocks, writing earlier
  // blocks as they are parsed and waiting for room. Throws what a stream's
  // reading, writing or callbacks throw (through its `failed`),
  // std::invalid_argument for bad options, std::length_error once the
  // input reaches MAX_INPUT_BYTES; after a throw, the queue can only be
  // destroyed.
  void add(ByteInput& in, QueuedStream stream);

  // Writes everything queued, waiting for the parsing.
  void finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kit

#endif  // PACKER_COMPRESS_QUEUE_H

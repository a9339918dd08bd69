// For unit tests that work on tables the way the programs do: the test's Env
// installed, board facts for a board at X: (the frame's wrappers ask for the
// network kind), the engine started with the programs' reserve and, unless
// told otherwise, a section buffer.  Everything is undone when it goes.
#pragma once

#include <cstdint>
#include <string>

#include "common/board.h"
#include "common/node_identity.h"
#include "isam/isam.h"
#include "platform/env.h"

namespace corvale::testing {

struct EngineSessionOptions {
  uint8_t network_kind = 0;
  uint16_t station = 1;  // only for a network kind other than 0
  bool section_buffer = true;
  std::string user_dir;  // BoardFacts::user_dir
};

class EngineSession {
 public:
  explicit EngineSession(platform::Env* env, const EngineSessionOptions& options = {})
      : options_(options) {
    platform::SetEnv(env);
    BoardFacts facts;
    facts.located = true;
    facts.home_dir = "X:";
    facts.network_kind = options.network_kind;
    facts.user_dir = options.user_dir;
    SetBoardForTesting(facts);
    if (options.network_kind != 0) IsamStation = options.station;
    IsamStartup(options.network_kind, kEngineReserve);
    started_ = IsamStatus.IsamOK;
    if (started_ && options.section_buffer) started_ = IsamAllocSectionBuffer(kSectionBufferSize);
  }
  ~EngineSession() {
    if (options_.section_buffer) IsamFreeSectionBuffer();
    IsamShutdown();
    if (options_.network_kind != 0) IsamStation = 0;
    platform::SetEnv(nullptr);
  }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // The engine runs (and has its section buffer when one was asked for).
  bool started() const { return started_; }

 private:
  EngineSessionOptions options_;
  bool started_ = false;
};

}  // namespace corvale::testing

// The page channel a long command reports its progress on, headless: the
// gateway sends events through it without knowing the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vellora {

// Posts one event (a JSON value as text) to the page channel of that id. The
// shell delivers the events of a call in send order, all before the call's reply.
using EventPoster = std::function<void(std::uint64_t channel_id, std::string event_json)>;

// A page channel received as an argument.
class Channel {
 public:
  Channel(std::uint64_t id, EventPoster poster) : id_(id), poster_(std::move(poster)) {}
  void send(std::string event_json) const {
    if (poster_) poster_(id_, std::move(event_json));
  }
  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
  EventPoster poster_;
};

}  // namespace vellora

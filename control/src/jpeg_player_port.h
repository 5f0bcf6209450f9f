// What the control's commands, timers and notification handler ask of the
// JPEG player: one operation per player command, each answering the
// player's own result. The control reaches the player only through this
// port, so the command code can be tested with a fake player; the real
// player is adapted by JpegPlayerAdapter.
//
// Threads: every member is called on the control's window thread.
#pragma once

#include <string>

#include "plat/types.h"

namespace quenlark {

using plat::HRESULT;

class IJpegPlayerPort {
 public:
  virtual ~IJpegPlayerPort() = default;

  // Live viewing.
  virtual HRESULT StartLive() = 0;
  virtual HRESULT StartLive2() = 0;
  virtual HRESULT StopLive() = 0;   // E_FAIL and nothing stopped without a push stop URL
  virtual HRESULT StopLive2() = 0;
  virtual HRESULT ThinningOut() = 0;
  // The one-picture request: the picture's byte count, -1 without an answer.
  virtual int JpegOneView(const std::string& url) = 0;

  // Playback pulled from a recorder; start_time nullptr: none given.
  virtual HRESULT StartPlay(const char* start_time) = 0;
  virtual HRESULT StopPlay() = 0;
  virtual HRESULT StartAllPlay() = 0;
  virtual HRESULT StopAllPlay() = 0;
  virtual HRESULT Suspend() = 0;
  virtual HRESULT ShowImage() = 0;
  virtual HRESULT NextImage() = 0;
  virtual HRESULT PrevImage() = 0;
  // The synchronous steps: 0 a picture is shown, -2 the stream gave no
  // picture (its end), -1 no answer.
  virtual int NextImageSync() = 0;
  virtual int PrevImageSync() = 0;
  // mode 0 (or no texts): A-B repeat off.
  virtual HRESULT SetABRepeat(const char* time_a, const char* time_b, int mode) = 0;
  virtual int GetAlarm(long alarm_id, long file_id) = 0;

  // Recorded files.
  virtual HRESULT StartFile(int keep_position) = 0;
  virtual HRESULT StopFile() = 0;
  virtual HRESULT CloseFile() = 0;
  virtual HRESULT Jump(const char* time_text) = 0;

  // Buffers: the queue and headers; ClearImage also the picture.
  virtual HRESULT ClearBuffer() = 0;
  virtual HRESULT ClearImage() = 0;

  // What the timers read and set.
  virtual int GetCameraChannel() = 0;
  virtual std::string GetFrameDate() = 0;    // the shown frame's date text, "" before any
};

// The port over a player class whose members carry the operations' names.
template <class Player>
class JpegPlayerAdapter final : public IJpegPlayerPort {
 public:
  explicit JpegPlayerAdapter(Player& player) : p_(player) {}
  HRESULT StartLive() override { return p_.StartLive(); }
  HRESULT StartLive2() override { return p_.StartLive2(); }
  HRESULT StopLive() override { return p_.StopLive(); }
  HRESULT StopLive2() override { return p_.StopLive2(); }
  HRESULT ThinningOut() override { return p_.ThinningOut(); }
  int JpegOneView(const std::string& url) override {
    int bytes = -1;
    return plat::FAILED(p_.JpegOneView(url, &bytes)) ? -1 : bytes;
  }
  HRESULT StartPlay(const char* start_time) override { return p_.StartPlay(start_time ? start_time : ""); }
  HRESULT StopPlay() override { return p_.StopPlay(); }
  HRESULT StartAllPlay() override { return p_.StartAllPlay(); }
  HRESULT StopAllPlay() override { return p_.StopAllPlay(); }
  HRESULT Suspend() override { return p_.Suspend(); }
  HRESULT ShowImage() override { return p_.ShowImage(); }
  HRESULT NextImage() override { return p_.NextImage(); }
  HRESULT PrevImage() override { return p_.PrevImage(); }
  int NextImageSync() override { return p_.NextImageSync(); }
  int PrevImageSync() override { return p_.PrevImageSync(); }
  HRESULT SetABRepeat(const char* a, const char* b, int mode) override { return p_.SetABRepeat(a, b, mode); }
  int GetAlarm(long alarm_id, long file_id) override {
    return p_.GetAlarm(static_cast<int>(alarm_id), static_cast<int>(file_id));
  }
  HRESULT StartFile(int keep_position) override { return p_.StartFile(keep_position); }
  HRESULT StopFile() override { return p_.StopFile(); }
  HRESULT CloseFile() override { return p_.CloseFile(); }
  HRESULT Jump(const char* time_text) override { return p_.Jump(time_text ? time_text : ""); }
  HRESULT ClearBuffer() override { return p_.ClearBuffer(), plat::S_OK; }
  HRESULT ClearImage() override { return p_.ClearImage(), plat::S_OK; }
  int GetCameraChannel() override { return p_.GetCameraChannel(); }
  std::string GetFrameDate() override { return p_.GetFrameDate(); }

 private:
  Player& p_;
};

}  // namespace quenlark

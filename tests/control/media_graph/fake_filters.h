// Recording fakes of the media filters, built as a module that a test
// registry names under the filters' class identifiers. Every call the
// control makes on a fake's private interfaces, its creation and its state
// changes are written to one log as "<class name>.<method>(<values>)", the
// class names those of quenlark::filters::kFilterClasses. Failures are
// injected by key:
//   "create <class name>"          the factory refuses to create it
//   "qi <class name> <interface>"  QueryInterface answers E_NOINTERFACE
//   "<class name>.<method>"        the method answers the injected result
//   "connect <class name>"         its input pin refuses every media type
//   "join <class name>"            it refuses to join a graph (AddFilter fails)
//   "<class name>.Disconnect(<pin>)"  that pin of an audio fake refuses its
//                                  next disconnection
// The audio fakes also record each disconnection of their pins (and of the
// RTSP receiver's audio pin) and leaving the graph ("<class name>.leave()").
// The fake Play Back streams RGB32 pictures from its output pin while it
// runs and StartStream was called.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"

#define FAKES_API __attribute__((visibility("default")))

namespace fakes {

FAKES_API void ClearLog();
FAKES_API std::vector<std::string> Log();
FAKES_API void Inject(const std::string& key, plat::HRESULT hr);
// Clears the injections, the status answer and the audio format.
FAKES_API void ClearInjections();
// The µ-law the audio packet handler puts out (8000 Hz mono until set).
FAKES_API void SetAudioFormat(plat::LONG rate_hz, plat::LONG channels);
// What every frame status getter answers: number, or text for the texts.
FAKES_API void SetStatusAnswer(plat::LONG number, const std::string& text);
// The bytes of the last record passed to put_PlayExtParam.
FAKES_API std::vector<std::uint8_t> LastPlayExtParam();
// Play Back's stream: width x height pictures every interval_ms while its
// graph runs (0 pictures until called). Each picture is filled with the
// 32-bit value sequence + 1.
FAKES_API void StartStream(plat::LONG width, plat::LONG height, plat::DWORD interval_ms);
FAKES_API void StopStream();
// Pictures Play Back delivered since StartStream.
FAKES_API long Delivered();
// Fakes alive now.
FAKES_API int LiveFilters();

}  // namespace fakes

// The settings that workers keep a copy of, and those workers: the keys of
// CQuenlarkCtrl::ForwardSetting's route table (props_connection.cpp).
#pragma once

#include "quenlark_ctrl.h"

namespace quenlark {

enum class CQuenlarkCtrl::Worker : int { JpegView, Mpeg4Live, HealthCheck, RtspLive };

enum class CQuenlarkCtrl::Setting : int {
  MultiCastMode,
  MultiCastAddr,
  MultiCastTTL,
  UDPPort,
  AudioUDPPort,
  HealthCheckTime,
  HealthCheckUrl,
  RTSPScheme,
  RTSPDstHost,
  RTSPPort,
  RTSPPathName,
  RTSPTimeOut,
  MyPortString,
  MPEG4Url,
  MPEG4StopUrl,
};

}  // namespace quenlark

// A small script language for driving CAvmdView in tests: space-separated
// steps "OPargs[=code]", each checked against its expected result (0 when
// no code is given).
//   Dx,y Mx,y Ux,y   button down, move, button up (sensing display pixels)
//   Tn An Sn Xn      draw type, edit area, selected figure, figure maximum
//   Kn               DeleteAvmdSensingFigure(n)
//   Vn               SetSensingConfigValid(n)
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "overlay/avmd_view.h"

namespace avmd_test {

inline int Step(overlay::CAvmdView& v, char op, int a, int b) {
  switch (op) {
    case 'D': return v.SensingLButtonDown(a, b);
    case 'M': return v.SensingMouseMove(a, b);
    case 'U': return v.SensingLButtonUp(a, b);
    case 'T': return v.SetAvmdSensingDrawType(a);
    case 'A': return v.SetAvmdSensingEditArea(a);
    case 'S': return v.SetAvmdSensingEditFigureNo(a);
    case 'X': return v.SetAvmdSensingDrawFigureMax(a);
    case 'K': return v.DeleteAvmdSensingFigure(a);
    case 'V': return v.SetSensingConfigValid(a);
    default: ADD_FAILURE() << "unknown step " << op; return -99;
  }
}

// Runs script with a step function; every step's result must be its
// expected code.
using StepFn = int (*)(overlay::CAvmdView& v, char op, int a, int b);
inline void RunWith(overlay::CAvmdView& v, const std::string& script, StepFn step) {
  std::istringstream in(script);
  std::string token;
  while (in >> token) {
    int a = 0, b = 0, expect = 0;
    const char op = token[0];
    std::string rest = token.substr(1);
    const auto eq = rest.find('=');
    if (eq != std::string::npos) {
      expect = std::stoi(rest.substr(eq + 1));
      rest = rest.substr(0, eq);
    }
    const auto comma = rest.find(',');
    a = std::stoi(rest.substr(0, comma));
    if (comma != std::string::npos) b = std::stoi(rest.substr(comma + 1));
    EXPECT_EQ(step(v, op, a, b), expect) << "step " << token << " of \"" << script << "\"";
  }
}

inline void Run(overlay::CAvmdView& v, const std::string& script) { RunWith(v, script, Step); }

// A ready view with the sensing editor on and area 1 being edited.
inline void StartEditing(overlay::CAvmdView& v) {
  ASSERT_TRUE(v.IsReady());
  ASSERT_EQ(v.SetSensingConfigValid(1), 0);
  ASSERT_EQ(v.SetAvmdSensingEditArea(1), 0);
}

inline std::unique_ptr<overlay::CAvmdView> EditingView() {
  auto v = std::make_unique<overlay::CAvmdView>();
  StartEditing(*v);
  return v;
}

}  // namespace avmd_test

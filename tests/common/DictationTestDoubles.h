#pragma once

// The dictation tests' name for the shared system-recogniser doubles.

#include "common/SpeechTaskDoubles.h"

namespace dictationtest {
using namespace speechtest;
} // namespace dictationtest

/*
 * Turns an outcome into message text: Done gives an empty string, and only Failed builds its text
 * from `what`.
 */
#include "eng/DeviceAction.h"

namespace norvane::eng {

std::string outcomeText(Outcome outcome, const std::string& what) {
    switch (outcome) {
        case Outcome::Done:
            return {};
        case Outcome::Failed:
            return what + " failed";
        case Outcome::Busy:
            return kDeviceBusyText;
        case Outcome::NoDevice:
            return kNoDeviceText;
    }
    return {};
}

}  // namespace norvane::eng

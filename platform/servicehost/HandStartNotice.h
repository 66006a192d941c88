#pragma once
// What a service program says when someone starts it by hand instead of the
// service control manager. The run itself reports the failure in the event
// log as before; this adds, only where a person is watching (standard error
// is a terminal), one line on what to do instead. Never throws.

#include <string>

namespace ServiceHost {

// `program` is the executable's file name as the user knows it.
void TellStartedByHand(const std::string& program);

}  // namespace ServiceHost

#pragma once
// TUseChecker: the debug check for an object promised to one user at a time
// rather than to one thread (a store connection that a pool hands to
// whichever thread writes next). Each method of the object begins with
// CHECK_SINGLE_USE(checker), which holds the object for the calling thread
// until the method returns; in debug builds a second thread that comes in
// meanwhile aborts, naming its function. A method may call another of the
// same object on the same thread. Release builds check nothing.
//
//   void TConnection::Execute(const char* sql) {
//     CHECK_SINGLE_USE(FUse);
//     ...
//   }

#include <atomic>
#include <thread>

namespace Platform {

class TUseChecker {
public:
  TUseChecker() = default;
  TUseChecker(const TUseChecker&) = delete;
  TUseChecker& operator=(const TUseChecker&) = delete;

  // One use, from its construction to its destruction.
  class TUse {
  public:
    TUse(TUseChecker& checker, const char* function);
    ~TUse();
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;

  private:
    TUseChecker& FChecker;
    bool FOutermost = false;
  };

private:
  // The thread using the object, or none; kept in every build so that the
  // type is the same in all.
  std::atomic<std::thread::id> FUser{};
};

}  // namespace Platform

#define VEXNOR_USE_NAME2(line) vexnorSingleUse##line
#define VEXNOR_USE_NAME(line) VEXNOR_USE_NAME2(line)
// Holds `checker`'s object for the calling function until it returns.
#define CHECK_SINGLE_USE(checker) \
  const Platform::TUseChecker::TUse VEXNOR_USE_NAME(__LINE__)((checker), __PRETTY_FUNCTION__)

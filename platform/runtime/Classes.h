#pragma once
// The common base of the platform's components, so that event handlers can
// take a `Sender` as their first argument.

class TObject {
public:
  virtual ~TObject() = default;
};

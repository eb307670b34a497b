#pragma once

namespace holmar::viewModels {

// Base of every view-model interface. The factory calls initialize each time it hands a view
// model out; a view model acts on the first call only.
class IViewModel {
public:
    virtual ~IViewModel() = default;
    virtual void initialize() = 0;
};

} // namespace holmar::viewModels

#pragma once
// Script objects that stand for one line, line vehicle, stop controller, citizen or pedestrian of
// a running simulation. The object's script class names the table its index points into.
#include "script/object.h"

#include <cstdint>
#include <memory>

namespace vesk::script {
class VM;
}

namespace vesk::engine {

struct SimState;

class TransportObj : public script::Object {
public:
    explicit TransportObj(const script::ClassInfo* cls) : script::Object(cls) {}

    // Deletes the linked line or retires the linked vehicle (stop controllers: nothing); a
    // state being replaced is left alone.
    void onDestroy(script::VM& vm) override;

    std::weak_ptr<SimState> sim;  // does not keep the state alive
    std::int32_t index = -1;      // into lines, vehicles or stopObjects by class; -1 unlinked
};

// Makes "gsTransportLine", "gsTransportVehicle" and "gsTransportStopController" create
// TransportObj (classes not declared are skipped).
void installTransportFactories(script::VM& vm);
// Makes one class create TransportObj; nothing when it is not declared.
void installTransportFactory(script::VM& vm, const char* className);

namespace sim {
// The object as a transport object; null for null or another class.
TransportObj* transport(script::Object* obj);
} // namespace sim

} // namespace vesk::engine

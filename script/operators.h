#pragma once
// The operator table behind VM::binop, VM::unop and VM::update.
#include "script/lexer.h"

#include <cstdint>

namespace vesk::script {

// Handler number (1..91) for an operator code and the left and right operand categories;
// 0 when the operator is not defined for them. Unary operators use left category 0.
std::uint8_t operatorEntry(int op, int leftCategory, int rightCategory);

} // namespace vesk::script

/*
 * Both exits throw ProgramEnd: status 0, or status 1 with a prefixed report.
 */
#include "viewer/platform.h"

namespace quorindel {

void endProgram() { throw ProgramEnd{0, {}}; }

void raiseRuntimeError(const std::string& what) { throw ProgramEnd{1, "quorindel: " + what}; }

}  // namespace quorindel

#include "platform/bridge_script.h"

namespace kd::platform {

std::string bridge_script(std::string_view transport, std::string_view send)
{
    // The transport is taken at document start, so later page code cannot replace what the bridge posts to.
    std::string script = "(()=>{const plain=f=>f instanceof Error?f.message:f;";
    script += transport;
    script += "const send=";
    script += send;
    script += ";const call=(name,args={})=>{let text;try{text=JSON.stringify(args)}catch(f){return Promise.reject(plain(f))}"
              "return send(String(name),text===undefined?'null':text)};"
              "Object.defineProperty(window,'__KD_INVOKE__',{value:call});window.invoke=call})();";
    return script;
}

} // namespace kd::platform

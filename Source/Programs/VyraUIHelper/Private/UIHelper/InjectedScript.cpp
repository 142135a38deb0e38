/*
 * Builds the script texts the helper evaluates in page contexts. JsString turns C++ text into a
 * quoted script literal, and both builders pass every outside value through it. The injected
 * script defines the page's kv.ui calls and a reply function. BuildReplyScript later settles one
 * of that script's waiting promises by calling the reply function with the call's id.
 */
#include "UIHelper/InjectedScript.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

std::string JsString(const std::string& Text)
{
    rapidjson::StringBuffer Buffer;
    rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
    Writer.String(Text.data(), static_cast<rapidjson::SizeType>(Text.size()));
    // The Writer escapes quotes, backslashes and control characters but leaves U+2028 and U+2029
    // as raw UTF-8, hence the two loops below.
    std::string Out(Buffer.GetString(), Buffer.GetSize());
    // Line and paragraph separators end a line in older script parsers.
    for (size_t At; (At = Out.find("\xE2\x80\xA8")) != std::string::npos;)
        Out.replace(At, 3, "\\u2028");
    for (size_t At; (At = Out.find("\xE2\x80\xA9")) != std::string::npos;)
        Out.replace(At, 3, "\\u2029");
    return Out;
}

std::string BuildReplyScript(const std::string& ReplyName, const std::string& Id, bool bValue, bool bError)
{
    // Evaluates to false instead of throwing when the reply name is not a function; bError picks
    // reject over resolve for the waiting promise.
    return "(function(){var f=globalThis[" + JsString(ReplyName) + "];return typeof f==='function'&&f(" +
           JsString(Id) + ",[" + (bValue ? "true" : "false") + "]," + (bError ? "true" : "false") + ");})()";
}

std::string BuildInjectedScript(const std::string& BindingName, const std::string& ReplyName,
                                const std::string& TitleUtf8, bool bResizable)
{
    std::string S;
    S += "(function(){'use strict';\n";
    S += "const G=globalThis,BN=" + JsString(BindingName) + ",RN=" + JsString(ReplyName) + ";\n";
    // The binding is copied to a local and deleted from the global, so later page code reaches the
    // channel only through the functions defined here.
    S += "const B=G[BN];try{delete G[BN];}catch(e){}\n";
    // A second run in a context where the reply name already exists as an own property changes
    // nothing.
    S += "if(typeof B!=='function'||Object.prototype.hasOwnProperty.call(G,RN))return;\n";
    // Besides call ids, the reply function takes 'navigating', 'staying' and 'closing', which set
    // or clear the navigation flag or run onClosing, the last only in the top frame.
    S += "const TITLE=" + JsString(TitleUtf8) + ",RESIZABLE=" + (bResizable ? "true" : "false") + ";\n";
    // send falls back to just the name when stringify throws, for example on a BigInt argument,
    // and the decoder then refuses that call. Promised calls given arguments are sent without an
    // id and return undefined. Otherwise at most 32 may wait, each under a fresh id.
    // startWindowDrag reports whether a trusted primary press is held. runClosing runs once and
    // sends onClosingResult before onClosingHandled.
    S += R"JS(
const stringify=JSON.stringify,send=(o)=>{let t;try{t=stringify(o);}catch(e){t=stringify({m:String(o.m)});}try{B(t);}catch(e){}};
const pending=new Map();let navigating=false,pressed=false,dragging=false;
const newId=()=>{const a=new Uint8Array(16);crypto.getRandomValues(a);let s='';for(const b of a)s+=(b<16?'0':'')+b.toString(16);return s.toUpperCase();};
Object.defineProperty(G,RN,{value:function(id,values,isError){
  if(id==='navigating'){navigating=true;return true;}
  if(id==='staying'){navigating=false;return true;}
  if(id==='closing'){if(G.top!==G)return false;runClosing();return true;}
  const e=pending.get(id);if(!e)return false;pending.delete(id);
  (isError?e[1]:e[0]).apply(undefined,Array.isArray(values)?values:[]);return true;},
  writable:false,enumerable:false,configurable:false});
const cap={capture:true};
const press=(e)=>{if(e.isTrusted&&e.button===0)pressed=true;};
const release=(e)=>{if(!e.isTrusted)return;if(e.type==='blur'&&e.target!==G)return;pressed=false;
  if(dragging){dragging=false;send({m:'stopWindowDrag',a:[]});}};
G.addEventListener('pointerdown',press,cap);G.addEventListener('mousedown',press,cap);
G.addEventListener('pointerup',release,cap);G.addEventListener('mouseup',release,cap);G.addEventListener('blur',release,cap);
G.addEventListener('contextmenu',(e)=>{e.preventDefault();},cap);
const ui={};
const def=(o,n,v)=>Object.defineProperty(o,n,{value:v,writable:false,enumerable:true,configurable:false});
def(ui,'isResizable',RESIZABLE);def(ui,'title',TITLE);
def(ui,'setExitCode',function setExitCode(...a){send({m:'setExitCode',a});});
def(ui,'startWindowDrag',function startWindowDrag(...a){if(pressed)dragging=true;send({m:'startWindowDrag',a,p:pressed});});
def(ui,'stopWindowDrag',function stopWindowDrag(...a){dragging=false;send({m:'stopWindowDrag',a});});
const promised=(name)=>function(...a){
  if(a.length!==0){send({m:name,a});return undefined;}
  if(pending.size>=32)return Promise.reject(new Error('window.kv.ui.'+name+': too many calls waiting'));
  const id=newId();let ok,fail;const p=new Promise((s,j)=>{ok=s;fail=j;});
  pending.set(id,[ok,fail]);send({m:name,id,a:[]});return p;};
def(ui,'restoreWindow',promised('restoreWindow'));
def(ui,'maximizeWindow',promised('maximizeWindow'));
def(ui,'hideWindow',function hideWindow(...a){send({m:'hideWindow',a});});
let kv=G.kv;
if(kv===null||(typeof kv!=='object'&&typeof kv!=='function')){kv={};}
try{def(kv,'ui',ui);}catch(e){}
try{Object.defineProperty(G,'kv',{value:kv,writable:false,enumerable:true,configurable:false});}catch(e){}
let closed=false;
const runClosing=()=>{
    if(closed)return;closed=true;
    const f=ui.onClosing;
    if(typeof f!=='function'){send({m:'onClosingResult',r:'missing'});}
    else{try{f.call(ui);send({m:'onClosingResult',r:'called'});}
      catch(e){let t;try{t=String(e&&e.message!==undefined?e.message:e);}catch(x){t='?';}send({m:'onClosingResult',r:'threw',e:t.slice(0,500)});}}
    send({m:'onClosingHandled',a:[]});};
if(G.top===G){
  G.addEventListener('pagehide',()=>{if(!navigating)runClosing();},cap);
  // A navigation the page starts is known here at once; the helper's notice, sent when the request
  // reaches it, can come only after the next document has replaced this one. A navigation the page
  // itself cancels (its own handler runs after this one) is none.
  const nv=G.navigation;
  if(nv&&typeof nv.addEventListener==='function')nv.addEventListener('navigate',(e)=>{
    try{if(!e.destination||e.destination.sameDocument||e.downloadRequest)return;}catch(x){return;}
    navigating=true;setTimeout(()=>{if(e.defaultPrevented)navigating=false;},0);});
  const setTitle=()=>{try{if(!document.title)document.title=TITLE;}catch(e){}};
  G.addEventListener('DOMContentLoaded',setTitle,cap);G.addEventListener('load',setTitle,cap);
}
})();
)JS";
    return S;
}

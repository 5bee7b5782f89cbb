/*
 * Builds the list of tools an MCP client is shown, both as JSON and as the text of the tools/list
 * result. Two static tables hold the tools as plain structs; describe turns a row into JSON, with
 * propertiesSchema writing its input properties, and toolCatalogue collects the rows, drive tools
 * first. toolsListResultText then serialises that list. Tables, list and text are built on first
 * use and only read afterwards, so callers may keep the references. A new tool needs a new row
 * here and new numbers in the catalogue test, which fixes the count and some positions.
 */
#include "agent/mcp/catalogue.h"

#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::mcp {

namespace {

// One property of a tool's input schema. Defaults and limits live in the descriptions
// only: the app applies them, the server checks nothing.
struct Property {
    // The key under `properties`, so it must be unique within one tool. The rows point at string
    // literals, which need no owner.
    const char* name;
    const char* type;                       // "string", "number" or "integer"
    const char* description = nullptr;      // none when null
    std::vector<const char*> choices = {};  // the enum, when not empty
};

// Without a description the schema is just {"type":"number"}, enough for names such as x and y
// that the tool's own description explains.
Property number(const char* name) { return {name, "number"}; }
Property number(const char* name, const char* description) { return {name, "number", description}; }
Property integer(const char* name, const char* description) { return {name, "integer", description}; }
Property text(const char* name, const char* description = nullptr) { return {name, "string", description}; }
Property choice(const char* name, std::vector<const char*> choices, const char* description) {
    // A choice is still a string property; only the list, which ends up as the enum, sets it
    // apart. The list is taken by value and moved, so the property owns it.
    return {name, "string", description, std::move(choices)};
}
// Every ostrel_remote_ tool takes it.
const Property mac = text("mac", "Which connected Mac, when there is more than one.");

// Drive tools: readOnlyHint and idempotentHint are both `readsOnly`; destructiveHint and
// openWorldHint are always false; `required` is always present.
struct DriveTool {
    // Must not start with ostrel_: toolCallRequest in forward.cpp picks kind "drive" or "app" by
    // that prefix alone.
    const char* name;
    bool readsOnly;
    const char* description;
    std::vector<Property> properties;
    // Names taken from `properties`. Nothing in this file compares the two lists; the catalogue
    // test does.
    std::vector<const char*> required;
};

// ostrel_ tools: a title and their own hints; openWorldHint is always false and there is
// no `required` member.
struct OstrelTool {
    // Must start with ostrel_, or the call would be sent on as kind "drive".
    const char* name;
    // Written into `annotations`, not beside the name.
    const char* title;
    // Rows fill these by position, so their order matters: false, true, false for ostrel_pause
    // means that it changes something, is destructive and is not idempotent.
    bool readOnly, destructive, idempotent;
    const char* description;
    std::vector<Property> properties;
};

// Each row fills DriveTool's members by position. The two empty braces that end screenshot and
// list_windows are `properties` and `required`, as neither tool takes arguments. The order of the
// rows is the order in which clients receive them.
const std::vector<DriveTool>& driveTools() {
    // clang-format off
    static const std::vector<DriveTool> tools = {
        {"open_app", false,
         "Open an app on the Mac (or pick it if it is already open) to work in. Every other tool works on this "
         "app's front window only. Opening it does not bring it in front of the person's own work.",
         {text("name", "The app's name, as in the Applications folder, for example TextEdit.")},
         {"name"}},
        {"screenshot", true,
         "A picture of the app's front window. Coordinates for click and scroll are points in this picture, from "
         "its top left corner.",
         {},
         {}},
        {"click", false, "Click at a point in the window (from the last screenshot).",
         {number("x"), number("y"), choice("button", {"left", "right"}, "Default left."),
          integer("count", "2 for a double click. Default 1.")},
         {"x", "y"}},
        {"type_text", false,
         "Type text into whatever has the keyboard in the app's window (click a text field first).",
         {text("text")},
         {"text"}},
        {"press_key", false,
         "Press a key or shortcut in the app, for example return, escape, tab, delete, up, down, cmd+s, "
         "cmd+shift+z.",
         {text("keys")},
         {"keys"}},
        {"scroll", false, "Scroll at a point in the window. Positive amounts scroll down.",
         {number("x"), number("y"), integer("amount", "Lines; positive is down.")},
         {"x", "y", "amount"}},
        {"list_windows", true, "The app's open windows, front first.", {}, {}},
    };
    // clang-format on
    return tools;
}

// The rows hold copies of `mac`, so the table must be built after this file's globals, as it is
// for a call made once main runs. ostrel_connect has a `mac` of its own, because there it names
// the Mac to connect to, not one already connected. The default of 60 and the limit of 180 seconds
// in its `wait` text repeat kConnectDefaultWait and kConnectLongestWait in forward.cpp; change
// them together.
const std::vector<OstrelTool>& ostrelTools() {
    // clang-format off
    static const std::vector<OstrelTool> tools = {
        {"ostrel_status", "Status", true, false, true,
         "What this Mac is doing in Ostrel right now: ready, paused or in use (and by which device), whether its "
         "code is being shared and for how long, and whether it is waiting to connect to another Mac.",
         {}},
        {"ostrel_pause", "Pause", false, true, false,
         "Pause this Mac: no device can connect until it is resumed. A device using it now is disconnected.", {}},
        {"ostrel_resume", "Resume", false, false, false,
         "Resume this Mac after a pause, so the person's devices can connect again.", {}},
        {"ostrel_show_code", "Show Code", false, false, false,
         "Make a code someone else can use to ask to connect to this Mac (or give the one already showing). It "
         "works for ten minutes, and the person is asked to approve each request. Give the code to whoever needs "
         "it.",
         {}},
        {"ostrel_stop_sharing", "Stop Sharing", false, false, false,
         "Stop the code this Mac is sharing, so it no longer works.", {}},
        {"ostrel_list_macs", "Macs", true, false, true,
         "The Macs this Mac can connect to: the person's own (with whether each is online), other people's on the "
         "same Wi-Fi, and ones added with a code.",
         {}},
        {"ostrel_connect", "Connect", false, false, false,
         "Connect to another Mac to use it with the ostrel_remote_ tools: name one from ostrel_list_macs, or give "
         "a six-character code its owner shared. The other Mac's owner sees that the request is from you and must "
         "approve; this waits for their answer (up to `wait` seconds). Its screen then shows in a window here, "
         "without taking over the person's own screen.",
         {text("mac", "The Mac's name, as ostrel_list_macs gives it."),
          text("code", "A code shown on the other Mac, for example R2T 8PW."),
          number("wait", "Seconds to wait for the owner's answer, up to 180. Default 60; 0 returns at once.")}},
        {"ostrel_list_devices", "Devices", true, false, true,
         "The devices allowed to connect to this Mac (iPhones, iPads and Macs), and which one is connected now.",
         {}},
        {"ostrel_activity", "Activity", true, false, true,
         "Recent sessions on this Mac: which device, when, for how long and how it connected.",
         {integer("limit", "How many, newest first. Default 10.")}},
        {"ostrel_disconnect", "Disconnect", false, true, false,
         "End the session of the device using this Mac now. It can connect again afterwards.", {}},
        {"ostrel_wait", "Wait", true, false, true,
         "Wait a moment, for example while an app opens or a page loads on the connected Mac.",
         {number("seconds", "Up to 30. Default 1.")}},
        {"ostrel_remote_screenshot", "Screenshot", true, false, true,
         "A picture of the connected Mac's screen, and which app is in front. Coordinates for the other "
         "ostrel_remote_ tools are pixels in this picture, from its top left corner.",
         {mac}},
        {"ostrel_remote_zoom", "Zoom", true, false, true,
         "A part of the connected Mac's screen in full detail, for small text. The region is in the last "
         "screenshot's coordinates, which clicks keep using.",
         {number("x0"), number("y0"), number("x1"), number("y1"), mac}},
        {"ostrel_remote_click", "Click", false, false, false,
         "Click at a point on the connected Mac's screen (from the last ostrel_remote_screenshot).",
         {number("x"), number("y"), choice("button", {"left", "right", "middle"}, "Default left."),
          integer("count", "2 for a double click, 3 for a triple click. Default 1."),
          text("modifiers", "Keys held during the click, for example shift or cmd+option."), mac}},
        {"ostrel_remote_move", "Move Pointer", false, false, false,
         "Move the pointer to a point on the connected Mac's screen without clicking (to show a tooltip or a "
         "hover menu).",
         {number("x"), number("y"), mac}},
        {"ostrel_remote_drag", "Drag", false, false, false,
         "Press at one point and drag to another on the connected Mac's screen (move a window, select text, drag "
         "a file).",
         {number("x"), number("y"), number("to_x"), number("to_y"), mac}},
        {"ostrel_remote_type", "Type", false, false, false,
         "Type text on the connected Mac, into whatever has its keyboard (click a text field first).",
         {text("text"), mac}},
        {"ostrel_remote_key", "Press Key", false, false, false,
         "Press a key or shortcut on the connected Mac, for example return, escape, tab, delete, up, down, cmd+s, "
         "cmd+shift+z.",
         {text("keys"), integer("repeat", "Press it this many times, up to 100. Default 1."), mac}},
        {"ostrel_remote_scroll", "Scroll", false, false, false,
         "Scroll at a point on the connected Mac's screen. Positive amounts scroll down (or right).",
         {number("x"), number("y"), integer("amount", "Lines; positive is down or right."),
          choice("direction", {"vertical", "horizontal"}, "Default vertical."), mac}},
        {"ostrel_remote_apps", "Open Apps", true, false, true,
         "The apps open on the connected Mac, and which is in front.", {mac}},
        {"ostrel_remote_open_app", "Open App", false, false, false,
         "Open an app on the connected Mac by name, or bring it to the front if it is open. More reliable than "
         "clicking in the Dock.",
         {text("name", "The app's name, for example Safari."), mac}},
        {"ostrel_remote_menus", "Menus", true, false, true,
         "Every menu item of the app in front on the connected Mac, as paths like File > Save. Choosing one with "
         "ostrel_remote_menu_press is more reliable than clicking.",
         {mac}},
        {"ostrel_remote_menu_press", "Choose Menu Item", false, false, false,
         "Choose a menu item in the app in front on the connected Mac, by its path from ostrel_remote_menus.",
         {text("path", "For example File > Export as PDF."), mac}},
    };
    // clang-format on
    return tools;
}

// Properties keep the order in which they are defined above.
nlohmann::ordered_json propertiesSchema(const std::vector<Property>& properties) {
    // Starts as an object, since a default json is null: a tool without properties must get {}.
    nlohmann::ordered_json schema = nlohmann::ordered_json::object();
    for (const Property& property : properties) {
        // nlohmann reads a braced list of pairs that each start with a string as an object, so
        // this is one member, not a nested array.
        nlohmann::ordered_json entry = {{"type", property.type}};
        // A null pointer must not reach the assignment, which would read it as a C string.
        if (property.description) entry["description"] = property.description;
        // An empty enum would allow no value at all, so it is left out. For click's `button` the
        // entry ends as {"type":"string","description":"Default left.","enum":["left","right"]}.
        if (!property.choices.empty()) entry["enum"] = property.choices;
        // ordered_json appends a new key at the end, which keeps the table's order. A name used
        // twice in one tool would overwrite the first entry in its place.
        schema[property.name] = std::move(entry);
    }
    return schema;
}

// The nested braces become objects because each inner list is a pair starting with a string; one
// element of another shape would turn its whole object into an array. Converting `required` gives
// an array of strings, and [] for screenshot, so the member is there even when nothing is
// required.
nlohmann::ordered_json describe(const DriveTool& tool) {
    return {
        {"name", tool.name},
        {"description", tool.description},
        {"inputSchema",
         {{"type", "object"},
          {"properties", propertiesSchema(tool.properties)},
          {"required", nlohmann::ordered_json(tool.required)}}},
        {"annotations",
         {{"readOnlyHint", tool.readsOnly},
          {"destructiveHint", false},
          {"idempotentHint", tool.readsOnly},
          {"openWorldHint", false}}},
    };
}

// The overload chosen for OstrelTool rows. Its schema has two members against a drive tool's
// three, and its annotations five against four. As the schema does not say which arguments a tool
// needs, the descriptions have to make that clear.
nlohmann::ordered_json describe(const OstrelTool& tool) {
    return {
        {"name", tool.name},
        {"description", tool.description},
        {"inputSchema", {{"type", "object"}, {"properties", propertiesSchema(tool.properties)}}},
        {"annotations",
         {{"title", tool.title},
          {"readOnlyHint", tool.readOnly},
          {"destructiveHint", tool.destructive},
          {"idempotentHint", tool.idempotent},
          {"openWorldHint", false}}},
    };
}

}  // namespace

const nlohmann::ordered_json& toolCatalogue() {
    // The lambda runs once, on the first call, and C++ makes other threads wait until it is done.
    // The seven drive rows take places 0 to 6, the 23 ostrel_ rows places 7 to 29.
    static const nlohmann::ordered_json catalogue = [] {
        nlohmann::ordered_json tools = nlohmann::ordered_json::array();
        for (const DriveTool& tool : driveTools()) tools.push_back(describe(tool));
        for (const OstrelTool& tool : ostrelTools()) tools.push_back(describe(tool));
        return tools;
    }();
    return catalogue;
}

const std::string& toolsListResultText() {
    // The outer braces hold one pair, so this is an object with the single member `tools`. It
    // carries a copy of the catalogue, dropped once dump has written it without line breaks or
    // indentation. If this is called before toolCatalogue, it builds the catalogue too.
    static const std::string text = nlohmann::ordered_json{{"tools", toolCatalogue()}}.dump();
    return text;
}

}  // namespace ostrel::mcp

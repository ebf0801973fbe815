/*
 * Holds the users' descriptions in two constant tables and finds them by linear search, parameters
 * by name and popup choices by parameter and choice together. Matching is exact, including case,
 * and a miss gives an empty view.
 */
#include "hostkit/param_text.h"

#include <array>

namespace hostkit {
namespace {

struct Text {
    std::string_view name;
    std::string_view text;
};

// The names must equal the registered ones letter for letter, or the lookup misses them. The
// array's size is written out, so it has to grow with each added row.
constexpr std::array<Text, 8> kParams{{
    {"Completion", "How far the transition has gone, 0 to 100 %: at 0 the layer is whole, at 100 it is gone "
                   "(reversed: the other way round). A transition animates it by itself."},
    {"Center", "The point the edge opens from and the rays leave, on the layer's picture."},
    {"Intensity", "How strongly the edge's light is thrown outward: 0 gives a plain wipe, 100 the normal glow, "
                  "up to 400 for a brighter, longer smear."},
    {"Shape", "The edge's shape: Doors (a straight line through the centre opening to both sides), Round "
              "(a circle) or Square."},
    {"Direction", "The angle of the Doors line or the turn of the Square, in degrees; Round ignores it."},
    {"Color from Source", "Light the rays with the layer's own edge colours instead of Color."},
    {"Color", "The colour the rays are tinted with, unless Color from Source is on."},
    {"Reverse Transition", "Run the other way: instead of a hole opening from the centre, the visible part "
                           "shrinks towards it."},
}};

struct Choice {
    std::string_view param, choice, text;
};

// The parameter's name is part of the key, so two popups can share a choice name and still have
// different texts.
constexpr std::array<Choice, 3> kChoices{{
    {"Shape", "Doors", "A straight line through the centre that opens to both sides."},
    {"Shape", "Round", "A circle around the centre."},
    {"Shape", "Square", "A square around the centre, turned by Direction."},
}};

}  // namespace

// The view returned points into a string literal, so it stays valid for the whole run of the
// program.
std::string_view ParamDescription(std::string_view registeredName) {
    for (const Text& row : kParams) {
        if (row.name == registeredName) return row.text;
    }
    return {};
}

std::string_view ChoiceDescription(std::string_view registeredName, std::string_view choice) {
    for (const Choice& row : kChoices) {
        if (row.param == registeredName && row.choice == choice) return row.text;
    }
    return {};
}

}  // namespace hostkit

/*
 * Holds a colour as four doubles and writes it as a JSON array in the order red, green, blue,
 * alpha, so black becomes [0,0,0,1].
 */
#pragma once

#include "json/JSON.h"

struct UIColor {
    double red = 0, green = 0, blue = 0, alpha = 1;

    static UIColor initWithRed(double r, double g, double b, double a) { return {r, g, b, a}; }
    static UIColor whiteColor() { return {1, 1, 1, 1}; }
    static UIColor blackColor() { return {0, 0, 0, 1}; }
    static UIColor grayColor() { return {0.5, 0.5, 0.5, 1}; }
    static UIColor lightGrayColor() { return {2.0 / 3.0, 2.0 / 3.0, 2.0 / 3.0, 1}; }
    static UIColor redColor() { return {1, 0, 0, 1}; }
    static UIColor clearColor() { return {0, 0, 0, 0}; }
    UIColor colorWithAlphaComponent(double a) const { return {red, green, blue, a}; }

    /* Compares the doubles exactly, so 0.67 does not equal the 2.0 / 3.0 of lightGrayColor. */
    bool operator==(const UIColor&) const = default;
    void describe(json::Writer& w) const { w.beginArray().value(red).value(green).value(blue).value(alpha).endArray(); }
};

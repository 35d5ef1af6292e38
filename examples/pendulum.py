"""Balancing an inverted pendulum
==============================

Balancing an inverted pendulum with a System of text rules.  Two inputs,
the pole's angle from upright (rad) and its angular velocity (rad/s); one
output, the force on the cart (N).  Nine rules over three terms each, the
classic table: push the way the pole falls, harder the faster it falls.
The script simulates the cart and pole from a tilt of 0.2 rad, prints the
angle every half second and draws the terms, the control surface and the
angle over time (``pip install ".[plot]"``).
"""

# %%
# The controller
# --------------
import math

import matplotlib.pyplot as plt
import numpy as np

import quorinlogic as ql
from quorinlogic import plot


def build():
    s = ql.System("pendulum")
    s.input("angle", -0.5, 0.5, negative=ql.ramp(0.0, -0.3),
            zero=ql.triangle(-0.3, 0.0, 0.3), positive=ql.ramp(0.0, 0.3))
    s.input("velocity", -2.0, 2.0, negative=ql.ramp(0.0, -1.5),
            zero=ql.triangle(-1.5, 0.0, 1.5), positive=ql.ramp(0.0, 1.5))
    s.output("force", -20.0, 20.0, strong_left=ql.trapezoid(-20, -20, -15, -8),
             left=ql.triangle(-15, -8, 0), none=ql.triangle(-8, 0, 8),
             right=ql.triangle(0, 8, 15), strong_right=ql.trapezoid(8, 15, 20, 20))
    # The force for each (angle, velocity): rows are the angle's terms.
    table = {
        "negative": ["strong_left", "left", "none"],
        "zero": ["left", "none", "right"],
        "positive": ["none", "right", "strong_right"],
    }
    for angle, forces in table.items():
        for velocity, force in zip(["negative", "zero", "positive"], forces):
            s.rule(f"if angle is {angle} and velocity is {velocity} "
                   f"then force is {force}")
    return s


s = build()
fig, axes = plt.subplots(1, 3, figsize=(12, 3), layout="constrained")
for ax, name in zip(axes, ["angle", "velocity", "force"]):
    plot.terms(s, name, ax=ax)

# %%
# The simulation
# --------------
# Cart and pole (1 kg cart, 0.1 kg pole of half-length 0.5 m), explicit
# Euler steps of 10 ms; the force is the system's at each step.


def simulate(s, seconds=5.0, dt=0.01, angle=0.2):
    g, cart, pole, half = 9.81, 1.0, 0.1, 0.5
    theta, omega, history = angle, 0.0, []
    for step in range(int(seconds / dt)):
        force = s(angle=theta, velocity=omega)["force"]
        total = cart + pole
        temp = (-force - pole * half * omega ** 2 * math.sin(theta)) / total
        alpha = (g * math.sin(theta) + math.cos(theta) * temp) / (
            half * (4.0 / 3.0 - pole * math.cos(theta) ** 2 / total))
        omega += alpha * dt
        theta += omega * dt
        history.append((step * dt, theta, force))
    return history


history = simulate(s)
print(f"{'time':>5} {'angle':>9} {'force':>8}")
for t, theta, force in history[::50]:
    print(f"{t:5.2f} {theta:9.5f} {force:8.3f}")

# %%
# The pole over time, and the control surface
# -------------------------------------------
fig = plt.figure(figsize=(12, 4.5), layout="constrained")
ax = fig.add_subplot(1, 2, 1)
times, angles, forces = np.array(history).T
ax.plot(times, angles, label="angle (rad)")
ax.plot(times, forces / 100, label="force / 100 (N)")
ax.set(xlabel="time (s)", title="the pole, from a tilt of 0.2 rad")
ax.legend()
ax = fig.add_subplot(1, 2, 2, projection="3d")
plot.surface(s, "force", "angle", "velocity", ax=ax)
plt.show()
# sphinx_gallery_thumbnail_number = 2

"""Balancing an inverted pendulum
==============================

Balancing an inverted pendulum with a System of text rules.

Two inputs, the pole's angle from upright (rad) and its angular velocity
(rad/s); one output, the force on the cart (N).  Nine rules over three
terms each, the classic table: push the way the pole falls, harder the
faster it falls.  The script simulates the cart and pole from a tilt of
0.2 rad and prints the angle every half second; with ``--plot FILE.png`` it
also draws the terms, the control surface and the angle over time (needs
matplotlib: pip install ".[plot]").
"""

import argparse
import math

import numpy as np

import quorinlogic as ql


def build():
    s = ql.System("pendulum")
    s.input("angle", -0.5, 0.5, negative=ql.ramp(0.0, -0.3), zero=ql.triangle(-0.3, 0.0, 0.3),
            positive=ql.ramp(0.0, 0.3))
    s.input("velocity", -2.0, 2.0, negative=ql.ramp(0.0, -1.5), zero=ql.triangle(-1.5, 0.0, 1.5),
            positive=ql.ramp(0.0, 1.5))
    s.output("force", -20.0, 20.0, strong_left=ql.trapezoid(-20, -20, -15, -8), left=ql.triangle(-15, -8, 0),
             none=ql.triangle(-8, 0, 8), right=ql.triangle(0, 8, 15), strong_right=ql.trapezoid(8, 15, 20, 20))
    table = {
        ("negative", "negative"): "strong_left", ("negative", "zero"): "left", ("negative", "positive"): "none",
        ("zero", "negative"): "left", ("zero", "zero"): "none", ("zero", "positive"): "right",
        ("positive", "negative"): "none", ("positive", "zero"): "right", ("positive", "positive"): "strong_right",
    }
    for (angle, velocity), force in table.items():
        s.rule(f"if angle is {angle} and velocity is {velocity} then force is {force}")
    return s


def simulate(s, seconds=5.0, dt=0.01, angle=0.2):
    """Cart and pole (1 kg cart, 0.1 kg pole of half-length 0.5 m), explicit
    Euler steps; the force is the system's at each step."""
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


def main():
    parser = argparse.ArgumentParser(description=(__doc__ or "").strip().partition("\n")[0])
    parser.add_argument("--plot", metavar="FILE.png")
    args = parser.parse_args()
    s = build()
    history = simulate(s)
    print(f"{'time':>5} {'angle':>9} {'force':>8}")
    for t, theta, force in history[::50]:
        print(f"{t:5.2f} {theta:9.5f} {force:8.3f}")
    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        from quorinlogic import plot

        fig = plt.figure(figsize=(12, 8))
        plot.terms(s, "angle", ax=fig.add_subplot(2, 2, 1))
        plot.terms(s, "force", ax=fig.add_subplot(2, 2, 2))
        plot.surface(s, "force", "angle", "velocity", ax=fig.add_subplot(2, 2, 3, projection="3d"))
        ax = fig.add_subplot(2, 2, 4)
        times, angles, _ = np.array(history).T
        ax.plot(times, angles)
        ax.set(xlabel="time (s)", ylabel="angle (rad)", title="the pole, from a tilt of 0.2 rad")
        fig.tight_layout()
        fig.savefig(args.plot, dpi=80)


if __name__ == "__main__":
    main()

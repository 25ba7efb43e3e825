"""The hostile server: answers the real tuner with responses made from a seed, at the addresses of the
stations it takes over and at an address of its own, to find what a station or the path to it could do to
the tuner. See the station network's README ("The hostile server")."""

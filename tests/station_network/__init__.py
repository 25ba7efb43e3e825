"""The station network: servers for every station address, a private PulseAudio sink and a tone probe.

Use `station_network.network.StationNetwork` from Python tests and `run-in-network` from anything else;
README.md beside this file tells the whole story.
"""

#!/usr/bin/env python3
"""Turns an OSM XML extract (.osm or .osm.bz2) into an Overpass "out geom" JSON answer and counts,
on its own, what the map import should make of it with the options 0x1E: buildings, streets and
one-way streets.

usage: osm_to_overpass.py EXTRACT OUT.json
Prints one line of JSON: {"buildings": n, "streets": n, "oneways": n, "centre": [lat, lon]}.

The counts follow the import's rules for the elements that can reach them (written from the rules,
not from the engine's code): the whole-area answer keeps only elements a selector asks for; then
barriers, beaches, places and rails claim ways before the streets, and the streets before the
buildings.
"""
import bz2
import json
import math
import sys
import xml.etree.ElementTree as ET

# The highway values the city-feature selectors ask for (others never reach the classification).
SELECTED_HIGHWAYS = {
    "motorway", "trunk", "primary", "secondary", "tertiary", "unclassified", "residential", "living_street",
    "motorway_link", "trunk_link", "primary_link", "secondary_link", "tertiary_link", "pedestrian", "service",
    "footway", "path", "cycleway", "bridleway", "steps",
}
LEFT_OUT_BUILDINGS = {"garage", "garages", "shed", "roof", "carport", "hut", "ruins", "construction", "container",
                      "toilets", "bunker", "no"}
FOOTPATHS = {"footway", "path", "cycleway", "bridleway", "steps"}


def read_extract(path):
    opener = bz2.open if path.endswith(".bz2") else open
    with opener(path, "rb") as f:
        return ET.parse(f).getroot()


def tags_of(el):
    return {t.get("k"): t.get("v") for t in el.findall("tag")}


def length_metres(points, centre_lat):
    # Web Mercator distance scaled at the centre latitude, as the import measures in cells.
    def merc(lat, lon):
        phi = math.radians(max(-85.05112878, min(85.05112878, lat)))
        return (lon + 180) / 360, (1 - math.log(math.tan(phi) + 1 / math.cos(phi)) / math.pi) / 2
    scale = math.cos(math.radians(centre_lat)) * 40075016.686
    total = 0.0
    for (a, b) in zip(points, points[1:]):
        (ax, ay), (bx, by) = merc(*a), merc(*b)
        total += math.hypot(bx - ax, by - ay) * scale
    return total


def claimed_before_streets(t, is_way, closed):
    """Barriers, beaches, the places rule and rails end an element before the street rule."""
    if is_way and t.get("barrier") in ("wall", "city_wall", "fence", "hedge"):
        return True
    if is_way and closed and (t.get("natural") == "beach" or t.get("leisure") == "beach_resort"):
        return True
    amenity, leisure = t.get("amenity", ""), t.get("leisure", "")
    square = t.get("place") == "square" or t.get("area:highway") == "pedestrian" or (
        t.get("highway") == "pedestrian" and t.get("area") == "yes")
    if (square or amenity in ("marketplace", "parking", "fountain") or t.get("highway") == "service"
            or leisure in ("playground", "pitch", "outdoor_seating", "picnic_table")
            or t.get("landuse") == "allotments" or (amenity == "biergarten" and not t.get("building"))
            or t.get("area:highway")):
        return True
    if is_way and t.get("railway") in ("tram", "rail", "light_rail"):
        return True
    return False


def street_kept(t, points, centre_lat):
    tunnel = t.get("tunnel") in ("yes", "building_passage") or float(t.get("layer", "0") or 0) < 0
    if tunnel and len(points) >= 2 and length_metres(points, centre_lat) > 80:
        return False
    if t.get("area") == "yes":
        return False
    if t["highway"] in FOOTPATHS and (
            t.get("footway") in ("sidewalk", "crossing", "traffic_island") or t.get("cycleway") in ("crossing", "sidewalk")
            or t.get("path") in ("sidewalk", "crossing") or t.get("indoor") == "yes" or t.get("access") == "no"):
        return False
    return True


def main():
    root = read_extract(sys.argv[1])
    bounds = root.find("bounds")
    centre_lat = (float(bounds.get("minlat")) + float(bounds.get("maxlat"))) / 2
    centre_lon = (float(bounds.get("minlon")) + float(bounds.get("maxlon"))) / 2

    nodes, ways, elements = {}, {}, []
    for n in root.findall("node"):
        lat, lon = float(n.get("lat")), float(n.get("lon"))
        nodes[n.get("id")] = (lat, lon)
        e = {"type": "node", "id": int(n.get("id")), "lat": lat, "lon": lon}
        t = tags_of(n)
        if t:
            e["tags"] = t
        elements.append(e)
    counts = {"buildings": 0, "streets": 0, "oneways": 0}
    for w in root.findall("way"):
        points = [nodes[r.get("ref")] for r in w.findall("nd") if r.get("ref") in nodes]
        ways[w.get("id")] = points
        t = tags_of(w)
        e = {"type": "way", "id": int(w.get("id")), "geometry": [{"lat": a, "lon": b} for a, b in points]}
        if t:
            e["tags"] = t
        elements.append(e)
        if len(points) < 2:
            continue
        closed = len(points) >= 4 and points[0] == points[-1]
        highway, building = t.get("highway", ""), t.get("building", "")
        selected = highway in SELECTED_HIGHWAYS or building
        if not selected or claimed_before_streets(t, True, closed):
            continue
        if highway:
            if street_kept(t, points, centre_lat):
                counts["streets"] += 1
                if t.get("oneway") in ("yes", "1", "-1") or highway == "motorway":
                    counts["oneways"] += 1
        elif building and building not in LEFT_OUT_BUILDINGS:
            counts["buildings"] += 1
    for r in root.findall("relation"):
        members, outline = [], 0
        for m in r.findall("member"):
            entry = {"type": m.get("type"), "ref": int(m.get("ref")), "role": m.get("role", "")}
            if m.get("type") == "way" and m.get("ref") in ways:
                entry["geometry"] = [{"lat": a, "lon": b} for a, b in ways[m.get("ref")]]
                if entry["role"] != "inner":
                    outline += len(ways[m.get("ref")])
            members.append(entry)
        t = tags_of(r)
        e = {"type": "relation", "id": int(r.get("id")), "members": members}
        if t:
            e["tags"] = t
        elements.append(e)
        building = t.get("building", "")
        if outline >= 2 and building and building not in LEFT_OUT_BUILDINGS and not claimed_before_streets(t, False, True):
            counts["buildings"] += 1

    with open(sys.argv[2], "w") as out:
        json.dump({"version": 0.6, "generator": "osm_to_overpass", "elements": elements}, out)
    counts["centre"] = [centre_lat, centre_lon]
    print(json.dumps(counts))


if __name__ == "__main__":
    main()

"""Stages k3 to k5 through the module: repeated keys, skipped sections, stable output."""
import pytest

from conftest import BUILD_DIR, make_zip, notices_of, run_script, sample_files, validate_ok

TODAY = 20250601


@pytest.mark.parametrize(
    "file, extra_row, rule_id, message",
    [
        ("agency.txt", "KB,Başka,https://b.example,Europe/Istanbul,tr,",
         "AGN_010", "agency_id 'KB' tekrarlanıyor (ilk görünüm: satır 2)."),
        ("stops.txt", "S1,Kopya,38.0,27.0", "STP_001", "'S1' durağı tekrarlanıyor (ilk görünüm: satır 2)."),
        ("routes.txt", "R1,KB,9,Kopya,3", "RTS_001", "'R1' hattı tekrarlanıyor (ilk görünüm: satır 2)."),
        ("trips.txt", "R1,HAFTAICI,T1,Kopya,0,SH1",
         "TRP_001", "'T1' sefer kodu tekrarlanıyor (ilk görünüm: satır 2)."),
        ("calendar.txt", "HAFTAICI,0,0,0,0,0,1,1,20250101,20251231",
         "CAL_001", "'HAFTAICI' takvim kodu tekrarlanıyor (ilk görünüm: satır 2)."),
    ],
)
def test_a_repeated_primary_key_is_reported_on_the_repeating_line(file, extra_row, rule_id, message):
    files = sample_files()
    text = files[file].rstrip("\n") + "\n"
    files[file] = text + extra_row + "\n"
    found = notices_of(validate_ok(files, TODAY), rule_id)
    assert [(n["file"], n["line"], n["message"], n["expected_value"]) for n in found] == [
        (file, text.count("\n") + 1, message, "unique")
    ]
    assert found[0]["id"].startswith("k3/")


def test_networks_repeat_without_a_first_line():
    files = sample_files()
    files["networks.txt"] = "network_id,network_name\nN1,Bir\nN1,İki\nN1,Üç\n"
    found = notices_of(validate_ok(files, TODAY), "NET_001")
    assert [(n["line"], n["message"]) for n in found] == [(3, "'N1' ağ kodu tekrarlanıyor."),
                                                          (4, "'N1' ağ kodu tekrarlanıyor.")]


def test_shape_notices_of_stage_k5():
    files = sample_files()
    base = files["shapes.txt"].count("\n")
    files["shapes.txt"] += "U1,38.1,27.1,1\nU1,38.1,27.1,2\nSH9,38.1,27.1,1\n"
    files["trips.txt"] += "R1,HAFTAICI,T9,Kopya,0,SH9\n"
    ok = validate_ok(files, TODAY)
    got = [(n["rule_id"], n["line"], n["message"], n["details"]) for n in ok["notices"] if n["id"].startswith("k5/")]
    assert sorted(got) == [
        ("SHP_006", base + 3, "'SH9' güzergah şekli yalnızca 1 noktadan oluşuyor; en az 2 nokta gerekir.",
         {"shape_id": "SH9", "shape_point_count": "1"}),
        ("SHP_010", base + 2, f"shape_id 'U1' satır {base + 1} ile {base + 2} arasında ardışık özdeş koordinat.",
         {"affected_shapes": "1", "example_shapes": "U1"}),
        ("SHP_018", base + 1, "'U1' güzergahı hiçbir sefer tarafından referans edilmiyor.", None),
    ]


def unreadable(files, name):
    files[name] = files[name].encode("utf-8") + b"\xff\xfe"
    return files


@pytest.mark.parametrize(
    "name, k4_labels",
    [
        ("stops.txt", ["K4::stop_times::stop_cross_reference", "K4::stops", "K4::pathways", "K4::transfers",
                       "K4::fare_rules", "K4::levels"]),
        ("trips.txt", ["K4::stop_times::trip_cross_reference", "K4::routes", "K4::trips", "K4::calendar::CAL_011",
                       "K4::frequencies", "K4::transfers", "K4::xfl"]),
        ("stop_times.txt", ["K4::stop_times", "K4::stops", "K4::routes", "K4::transfers",
                            "K4::flex_zone_overlap", "K4::xfl", "K4::stm_shape_dist"]),
        ("shapes.txt", ["K4::stm_shape_dist"]),
    ],
)
def test_an_unavailable_file_skips_the_sections_that_read_it(name, k4_labels):
    ok = validate_ok(unreadable(sample_files(), name), TODAY)
    assert name in ok["partial"]["unavailable_files"]
    checks = ok["partial"]["skipped_checks"]
    assert [c for c in checks if c.startswith("K4::")] == k4_labels
    if name == "shapes.txt":
        assert "K5::shape_geometry" in checks


RUN_TWICE = r"""
import sys
sys.path.insert(0, sys.argv[1])
import quarvel
sys.stdout.write(quarvel.validate(open(sys.argv[2], "rb").read(), 20250601, lang="tr"))
"""


def test_two_runs_of_one_feed_give_the_same_bytes(tmp_path):
    # Each process seeds its hashes afresh; many missing trips and stops would
    # come out in a different order each time if the checks followed hash order.
    files = sample_files()
    rows = ["trip_id,arrival_time,departure_time,stop_id,stop_sequence"]
    for i in range(80):
        rows.append(f"X{(i * 37) % 80:02},08:00:00,08:00:00,Z{(i * 11) % 80:02},1")
    files["stop_times.txt"] = files["stop_times.txt"] + "\n".join(rows[1:]) + "\n"
    files["shapes.txt"] = files["shapes.txt"] + "".join(f"U{i:02},38.1,27.1,1\n" for i in range(60))
    feed = tmp_path / "feed.zip"
    feed.write_bytes(make_zip(files))
    outs = [run_script(RUN_TWICE, BUILD_DIR, feed, check=True).stdout for _ in range(2)]
    assert outs[0] == outs[1]

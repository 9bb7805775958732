"""bench/tile_feed.py: copies of a feed with their ids prefixed, every other byte kept, and a result that only
holds what the copies' likeness adds."""
import importlib.util
import os
import zipfile
from collections import Counter

from conftest import make_zip, rule_ids_of, sample_with, validate_ok

TODAY = 20250601
_SPEC = importlib.util.spec_from_file_location(
    "tile_feed", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "tile_feed.py")
)
tile_feed = importlib.util.module_from_spec(_SPEC)
_SPEC.loader.exec_module(tile_feed)

STOPS = (
    "\ufeffstop_id,stop_name,stop_lat,stop_lon,zone_id,location_type,parent_station\r\n"
    'ST1,"İskele, Meydan",38.4190,27.1285,,1,\r\n'
    'S1,"İskele",38.4192,27.1287,Z1,0,ST1\r\n'
    "S2,Çarşı,38.4237,27.1352,Z1,0,\r\n"
    'S3,"Hastane ""Yeni""",38.4301,27.1418,Z2,,\r\n'
    "S4,Üniversite,38.4366,27.1490,Z2,0,\r\n"
)


def source_feed():
    return sample_with(
        stops=STOPS,
        transfers="from_stop_id,to_stop_id,transfer_type,min_transfer_time\nS1,S4,2,120",  # no last line end
        frequencies="trip_id,start_time,end_time,headway_secs\nT1,07:00:00,09:00:00,1800\n",
        fare_attributes="fare_id,price,currency_type,payment_method,transfers,agency_id\nF1,10.00,TRY,0,0,KB\n",
        fare_rules="fare_id,route_id,origin_id,destination_id\nF1,R1,Z1,Z2\n",
        translations="table_name,field_name,language,translation,record_id\nstops,stop_name,en,Pier,S1\n",
        attributions="attribution_id,route_id,organization_name,is_producer\nAT1,R1,Kıyı,1\n",
    )


def notices(path):
    with open(path, "rb") as f:
        return Counter(rule_ids_of(validate_ok(f.read(), TODAY)))


def test_two_copies_with_prefixed_ids_and_the_same_findings(tmp_path):
    src, out = tmp_path / "src.zip", tmp_path / "out.zip"
    src.write_bytes(make_zip(source_feed()))
    tile_feed.tile(str(src), 2, str(out))
    with zipfile.ZipFile(out) as z:
        tiled = {name: z.read(name) for name in z.namelist()}
    # Quoting, CRLF and the BOM as they were; every id and reference of copy k prefixed, empty ones left empty.
    rows = STOPS.encode("utf-8").split(b"\r\n", 1)[1]
    want = STOPS.encode("utf-8").split(b"\r\n", 1)[0] + b"\r\n"
    for k in (b"1_", b"2_"):
        want += (
            rows.replace(b"\nS", b"\n" + k + b"S")
            .replace(b"ST1,", k + b"ST1,", 1)
            .replace(b",Z", b"," + k + b"Z")
            .replace(b",ST1\r", b"," + k + b"ST1\r")
        )
    assert tiled["stops.txt"] == want
    assert tiled["stop_times.txt"].count(b"\n") == 17
    assert b"\n2_T2,08:15:00,08:15:00,2_S1,4\n" in tiled["stop_times.txt"]
    assert tiled["trips.txt"].endswith(b"\n2_R1,2_HAFTAICI,2_T2,\xc4\xb0skele,1,2_SH2\n")
    assert tiled["transfers.txt"] == b"from_stop_id,to_stop_id,transfer_type,min_transfer_time\n1_S1,1_S4,2,120\n2_S1,2_S4,2,120"
    assert tiled["fare_rules.txt"].endswith(b"\n1_F1,1_R1,1_Z1,1_Z2\n2_F1,2_R1,2_Z1,2_Z2\n")
    assert tiled["translations.txt"].endswith(b",Pier,1_S1\nstops,stop_name,en,Pier,2_S1\n")
    assert tiled["attributions.txt"].endswith(b"\n2_AT1,2_R1,K\xc4\xb1y\xc4\xb1,1\n")
    # feed_info.txt has no id: it is written once.
    assert tiled["feed_info.txt"] == source_feed()["feed_info.txt"].encode("utf-8")

    before, after = notices(src), notices(out)
    # Only what identical copies bring: stops at one spot, and enough trips for a working feed.
    assert set(after) - set(before) == {"STP_016", "GEO_021"}
    assert set(before) - set(after) == {"DQ_013"}
    for rule in set(before) & set(after):
        assert after[rule] in (before[rule], 2 * before[rule]), rule
    assert after["STP_016"] == 5

"""The fare checks of stage k4 through the module: Fares v1 and Fares v2 references."""
import pytest

from conftest import notices_of, sample_with, validate_ok

TODAY = 20250601

ZONED_STOPS = (
    "stop_id,stop_name,stop_lat,stop_lon,zone_id\n"
    "S1,İskele,38.4192,27.1287,Z1\n"
    "S2,Çarşı,38.4237,27.1352,Z1\n"
    "S3,Hastane,38.4301,27.1418,Z2\n"
    "S4,Üniversite,38.4366,27.1490,Z3\n"
)
FARES = "fare_id,price,currency_type,payment_method,transfers\nF,2.50,TRY,0,0\n"


def fare_feed(rules):
    return sample_with(stops=ZONED_STOPS, fare_attributes=FARES, fare_rules=rules)


def test_zone_pairs_that_trips_connect_without_a_rule():
    # T1 runs Z1 Z1 Z2 Z3 and T2 back; only the pairs from Z1 are priced.
    ok = validate_ok(fare_feed("fare_id,origin_id,destination_id\nF,Z1,\n"), TODAY)
    [n] = notices_of(ok, "FRL_009")
    assert n["file"] == "fare_rules.txt"
    assert n["observed_value"] == n["details"]["missing_pairs"] == "4"
    assert n["details"]["example_pairs"] == (
        "route_id=R1, origin_id=Z2, destination_id=Z1; route_id=R1, origin_id=Z2, destination_id=Z3; "
        "route_id=R1, origin_id=Z3, destination_id=Z1; route_id=R1, origin_id=Z3, destination_id=Z2")


@pytest.mark.parametrize(
    "rules, expected",
    [
        # FAR_010 reaches the result folded into one feed-level notice.
        ("fare_id,route_id\nF,R1\nG,R1\n", [("FAR_010", None), ("FRL_001", 3)]),
        # The rules price neither R1 nor its zone pairs.
        ("fare_id,route_id,origin_id\nF,R9,\nF,,Z7\n",
         [("FRL_002", 2), ("FRL_003", 3), ("FRL_008", None), ("FRL_009", None)]),
        ("fare_id,route_id\nF,R1\n", []),
    ],
)
def test_fares_v1_references(rules, expected):
    ok = validate_ok(fare_feed(rules), TODAY)
    got = notices_of(ok, "FRL_001", "FRL_002", "FRL_003", "FRL_008", "FRL_009", "FAR_010")
    assert sorted((n["rule_id"], n["line"]) for n in got) == expected
    for n in got:
        if n["rule_id"] == "FRL_002":
            assert n["message"] == "'R9' hattı routes.txt'te tanımlı değil."
        if n["rule_id"] == "FRL_008":
            assert n["message"] == "Şu hatlar için fare_rules.txt'te ücret kuralı tanımlı değil: R1."


def test_fares_v2_references_and_the_timeframe_services():
    files = sample_with({
        "rider_categories.txt": "rider_category_id,rider_category_name,is_default_fare_category\n"
                                "adult,Tam,0\nchild,Çocuk,0\n",
        "fare_products.txt": "fare_product_id,fare_product_name,amount,currency,rider_category_id\n"
                             "P,Tam,10.00,TRY,\nQ,Öğrenci,5.00,TRY,student\n",
        "fare_leg_rules.txt": "leg_group_id,fare_product_id,from_timeframe_group_id\nL1,P,TX\n",
        "timeframes.txt": "timeframe_group_id,start_time,end_time,service_id\nTF,06:00:00,10:00:00,YOK\n",
    })
    ok = validate_ok(files, TODAY)
    got = notices_of(ok, "FPD_005", "RCT_006", "FLG_005", "TFR_002")
    assert sorted((n["rule_id"], n["file"], n["observed_value"]) for n in got) == [
        ("FLG_005", "fare_leg_rules.txt", "TX"),
        ("FPD_005", "fare_products.txt", "student"),
        ("RCT_006", "fare_products.txt", "0"),
        ("TFR_002", "timeframes.txt", "YOK"),
    ]
    assert notices_of(ok, "TFR_002")[0]["message"] == "'YOK' servis takvimi tanimli degil."

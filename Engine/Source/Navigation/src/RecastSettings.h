#pragma once
// The Recast section of Config/DefaultEngine.ini, read once per process (Fatal when broken).
class ARecastNavMesh;
void ApplyRecastSettingsFromConfig(ARecastNavMesh& NavMesh);

// Quorindel: slotted-lever piston drive.
// A splined shaft turns a crank; the crank pin slides in the slot of a
// rocker, and the rocker's end pin pushes a piston through a connecting rod.
// One full shaft turn per clock 0..1, so the animation loops seamlessly.

#version 3.7;

global_settings {
  assumed_gamma 1.0
  max_trace_level 6
}

#include "colors.inc"
#include "metals.inc"

background { rgb 0 }

// ---------------------------------------------------------------- kinematics
#declare Theta   = 360 * clock;          // shaft angle, degrees
#declare S       = <0, 0, 0>;            // shaft axis (along z)
#declare CrankR  = 0.80;                 // crank pin radius
#declare O       = <-2.8, 0, 0>;         // rocker pivot
#declare RockL   = 4.6;                  // pivot to end pin
#declare CylX    = 1.72;                 // cylinder axis x
#declare RodL    = 3.2;                  // connecting rod length

#declare Pin  = S + CrankR * <cos(radians(Theta)), sin(radians(Theta)), 0>;
#declare Phi  = degrees(atan2(Pin.y - O.y, Pin.x - O.x));
#declare Dir  = <cos(radians(Phi)), sin(radians(Phi)), 0>;
#declare Tip  = O + RockL * Dir;
#declare Qy   = Tip.y + sqrt(RodL * RodL - (CylX - Tip.x) * (CylX - Tip.x));
#declare Q    = <CylX, Qy, 0>;
#declare RodA = degrees(atan2(Q.y - Tip.y, Q.x - Tip.x));

// z layers (housing face at z = 0, everything stands out towards the camera)
#declare ZDisc0 = -1.90;  #declare ZDisc1 = -2.20;
#declare ZRock0 = -2.30;  #declare ZRock1 = -2.60;
#declare ZRod0  = -2.65;  #declare ZRod1  = -2.90;
#declare ZCyl   = (ZRod0 + ZRod1) / 2;

// ----------------------------------------------------------------- textures
#declare T_Housing = texture {
  pigment { rgb <0.09, 0.20, 0.33> }
  normal  { granite 0.06 scale 0.8 }
  finish  { diffuse 0.75 specular 0.25 roughness 0.03 reflection 0.03 }
}
#declare T_HousingMachined = texture {
  pigment { rgb <0.62, 0.64, 0.67> }
  normal  { wood 0.08 ramp_wave scale 0.05 rotate x*90 }
  finish  { ambient 0 diffuse 0.55 specular 0.7 roughness 0.01 metallic reflection 0.18 }
}
#declare T_Steel = texture {
  pigment { rgb <0.70, 0.72, 0.75> }
  finish  { diffuse 0.5 specular 0.9 roughness 0.005 metallic brilliance 2 reflection { 0.25 metallic } }
}
#declare T_Brushed = texture {
  pigment { rgb <0.62, 0.63, 0.66> }
  normal  { wood 0.15 ramp_wave scale 0.03 rotate x * 90 }
  finish  { diffuse 0.6 specular 0.6 roughness 0.02 metallic reflection { 0.15 metallic } }
}
#declare T_Rocker = texture {
  pigment { rgb <0.78, 0.20, 0.05> }
  normal  { bumps 0.03 scale 0.2 }
  finish  { diffuse 0.7 specular 0.5 roughness 0.01 reflection 0.05 }
}
#declare T_Brass = texture {
  pigment { rgb <0.80, 0.58, 0.22> }
  finish  { diffuse 0.55 specular 0.8 roughness 0.008 metallic brilliance 2 reflection { 0.2 metallic } }
}
#declare T_Alu = texture {
  pigment { rgb <0.58, 0.60, 0.63> }
  normal  { bumps 0.02 scale <0.15, 3, 0.15> }
  finish  { diffuse 0.65 specular 0.5 roughness 0.03 metallic reflection 0.08 }
}
#declare T_Chrome = texture {
  pigment { rgb <0.85, 0.86, 0.88> }
  finish  { diffuse 0.3 specular 1 roughness 0.002 metallic reflection { 0.45 metallic } }
}

// ------------------------------------------------------------------ housing
// Cast block the shaft runs in; a column at the right carries the cylinder.
#declare Housing = union {
  difference {
    union {
      superellipsoid { <0.12, 0.12> scale <3.4, 1.9, 1.1> translate <-0.5, -0.7, 1.1> }
      // column behind the cylinder
      superellipsoid { <0.12, 0.12> scale <0.85, 2.9, 0.9> translate <CylX + 0.25, 3.0, 0.9> }
      // bearing boss and pivot post
      cylinder { <0, 0, 0.1>, <0, 0, -0.25>, 0.80 }
      cylinder { O + z * 0.1, O + z * (ZRock0 + 0.02), 0.50 }
      // mounting feet
      box { <-4.3, -2.9, -0.4>, <3.4, -2.4, 2.2> }
    }
    // bore for the shaft and bolt holes in the feet
    cylinder { <0, 0, 1>, <0, 0, -1>, 0.45 }
    #for (BX, -3.8, 3.0, 6.8)
      cylinder { <BX, -2.3, 0.9>, <BX, -3.0, 0.9>, 0.18 }
    #end
    texture { T_Housing }
  }
  // machined faces: bearing ring and pivot post top
  difference {
    cylinder { <0, 0, -0.25>, <0, 0, -0.27>, 0.80 }
    cylinder { <0, 0, 0>, <0, 0, -1>, 0.45 }
    texture { T_HousingMachined }
  }
  cylinder { O + z * (ZRock0 + 0.02), O + z * (ZRock0 + 0.0), 0.50 texture { T_HousingMachined } }
  // bolt heads round the bearing
  #for (K, 0, 5)
    cylinder { <0.64, 0, -0.25>, <0.64, 0, -0.37>, 0.08 rotate z * (30 + 60 * K) texture { T_Steel } }
  #end
}

// ------------------------------------------------------------ splined shaft
#declare NSpl = 12;
#declare Shaft = union {
  cylinder { <0, 0, 0.3>, <0, 0, ZDisc0>, 0.40 }
  #for (K, 0, NSpl - 1)
    box { <0.36, -0.075, -0.35>, <0.48, 0.075, ZDisc0> rotate z * (K * 360 / NSpl) }
  #end
  texture { T_Steel }
}

// -------------------------------------------------------------- crank disc
#declare Crank = union {
  difference {
    cylinder { <0, 0, ZDisc0>, <0, 0, ZDisc1>, 1.05 }
    // lightening holes, opposite the pin
    #for (K, 0, 2)
      cylinder { <0, 0, 0>, <0, 0, -3>, 0.22 translate x * 0.68 rotate z * (130 + 50 * K) }
    #end
    // chamfer-ish groove on the face
    torus { 0.90, 0.03 rotate x * 90 translate z * ZDisc1 }
    texture { T_Brushed }
  }
  // hub nut
  cylinder { <0, 0, ZDisc1>, <0, 0, ZDisc1 - 0.12>, 0.32 texture { T_Steel } }
  // crank pin
  cylinder { <CrankR, 0, ZDisc1>, <CrankR, 0, ZRock1 - 0.12>, 0.15 texture { T_Chrome } }
  rotate z * Theta
}

// slide block on the crank pin, turns with the rocker
#declare Slider = box {
  <-0.32, -0.17, ZRock0 + 0.01>, <0.32, 0.17, ZRock1 - 0.01>
  rotate z * Phi translate Pin
  texture { T_Brass }
}

// ------------------------------------------------------------------- rocker
#declare Rocker = union {
  difference {
    union {
      cylinder { <0, 0, ZRock0>, <0, 0, ZRock1>, 0.48 }
      cylinder { <RockL, 0, ZRock0>, <RockL, 0, ZRock1>, 0.36 }
      prism {
        linear_sweep linear_spline -ZRock0, -ZRock1, 5,
        <0, 0.45>, <RockL, 0.34>, <RockL, -0.34>, <0, -0.45>, <0, 0.45>
        rotate -x * 90
      }
    }
    // slot for the crank pin block
    box { <1.55, -0.175, 0>, <3.95, 0.175, -3> }
    cylinder { <0, 0, 0>, <0, 0, -3>, 0.16 }
    cylinder { <RockL, 0, 0>, <RockL, 0, -3>, 0.13 }
    texture { T_Rocker }
  }
  // pivot pin and end pin
  cylinder { <0, 0, ZRock0 - 0.05>, <0, 0, ZRock1 - 0.12>, 0.16 }
  cylinder { <RockL, 0, ZRock0 - 0.02>, <RockL, 0, ZRod1 - 0.12>, 0.13 }
  texture { T_Chrome }
  rotate z * Phi
  translate O
}

// ----------------------------------------------------------- connecting rod
#declare RodLen = vlength(Q - Tip);
#declare ConRod = union {
  difference {
    union {
      cylinder { <0, 0, ZRod0>, <0, 0, ZRod1>, 0.28 }
      cylinder { <RodLen, 0, ZRod0>, <RodLen, 0, ZRod1>, 0.24 }
      box { <0, -0.13, ZRod0 + 0.03>, <RodLen, 0.13, ZRod1 - 0.03> }
    }
    cylinder { <0, 0, 0>, <0, 0, -3>, 0.13 }
    cylinder { <RodLen, 0, 0>, <RodLen, 0, -3>, 0.11 }
  }
  texture { T_Brass }
  rotate z * RodA
  translate Tip
}

// ----------------------------------------------------- cylinder and piston
#declare CylBot = 1.55;
#declare CylTop = 5.55;
#declare Bore   = 0.56;
#declare Cyl = union {
  difference {
    union {
      cylinder { <0, CylBot, 0>, <0, CylTop, 0>, 0.72 }
      // cooling fins
      #for (FY, CylBot + 1.3, CylTop - 0.15, 0.24)
        cylinder { <0, FY, 0>, <0, FY + 0.09, 0>, 0.98 }
      #end
      cylinder { <0, CylTop, 0>, <0, CylTop + 0.3, 0>, 0.85 }
    }
    cylinder { <0, CylBot - 1, 0>, <0, CylTop, 0>, Bore }
    // cut-away window so the piston shows
    box { <-2, CylBot + 0.5, -2>, <2, CylTop - 0.35, 0> rotate y * -35 }
    texture { T_Alu }
  }
  // head bolts
  #for (K, 0, 3)
    cylinder { <0.62, CylTop + 0.3, 0>, <0.62, CylTop + 0.42, 0>, 0.08 rotate y * (45 + 90 * K) texture { T_Steel } }
  #end
  // clamp bands tying the barrel to the column
  #for (BY, CylBot + 0.25, CylBot + 0.9, 0.6)
    union {
      difference {
        cylinder { <0, BY, 0>, <0, BY + 0.25, 0>, 0.84 }
        cylinder { <0, BY - 1, 0>, <0, BY + 1, 0>, 0.71 }
      }
      box { <-0.3, BY, 0>, <0.3, BY + 0.25, -ZCyl + 0.1> }
      texture { T_Housing }
    }
  #end
  translate <CylX, 0, ZCyl>
}

#declare Piston = union {
  difference {
    cylinder { <0, -0.45, 0>, <0, 0.85, 0>, Bore - 0.01 }
    cylinder { <0, -1, 0>, <0, 0.55, 0>, Bore - 0.12 }
  }
  // rings
  #for (RY, 0.55, 0.8, 0.11)
    torus { Bore - 0.012, 0.018 translate y * RY texture { T_Steel } }
  #end
  // gudgeon pin
  cylinder { <0, 0, 0.45>, <0, 0, -0.45>, 0.11 texture { T_Chrome } }
  texture { T_Steel }
  translate <CylX, Qy, ZCyl>
}

union {
  object { Housing }
  object { Shaft rotate z * Theta }
  object { Crank }
  object { Slider }
  object { Rocker }
  object { ConRod }
  object { Cyl }
  object { Piston }
}

// ----------------------------------------------------- reflection studio
// Seen only in reflections, so the picture background stays black.
sphere {
  0, 200
  hollow no_image no_shadow
  pigment {
    gradient y
    color_map {
      [0.00 rgb 0.02]
      [0.45 rgb 0.10]
      [0.55 rgb <0.55, 0.58, 0.62>]
      [0.70 rgb 0.25]
      [1.00 rgb 0.7]
    }
    scale 400 translate -200 * y
  }
  finish { emission 1 diffuse 0 }
}

// ----------------------------------------------------------- camera, lights
camera {
  perspective
  location <-8.5, 6.0, -17.5>
  look_at  <-0.3, 1.35, -1.3>
  right x * 670 / 729
  angle 31
}

light_source {
  <-14, 18, -20>, rgb <1.0, 0.97, 0.92> * 1.15
  area_light <3, 0, 0>, <0, 3, 0>, 3, 3 adaptive 1 circular orient
}
light_source { <16, 6, -12>, rgb <0.55, 0.62, 0.75> * 0.35 shadowless }
light_source { <10, 16, 18>, rgb <1.0, 0.85, 0.65> * 0.7 }
